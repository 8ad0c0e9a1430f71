/*
 * Checks how connection records are read from JSON and written back. Records come in by two
 * routes, as an already parsed value and as raw text, and the expected messages differ between
 * them: the text route adds line and column and words some errors in its own way. The writer has a
 * compact and a pretty form, and the tests feed its output back to the readers to show that a
 * record survives the trip. The one value that must not survive is the SSH password, which is read
 * but never written, so the round-trip tests clear it before they compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "profiles/connection_config.h"
#include "profiles/profile_store.h"

namespace tabulo {
namespace {

// Gives the error text, or "<ok>" when the record is accepted, so that a wrongly accepted row
// shows up as a plain text mismatch.
std::string read_error(const std::string& json) {
  auto r = read_connection_config(Json::parse(json));
  return r.ok() ? "<ok>" : r.error();
}

// Records a failure and returns a default record instead of stopping, so callers can go on reading
// fields without touching an empty result.
ConnectionConfig read_ok(const std::string& json) {
  auto r = read_connection_config(Json::parse(json));
  EXPECT_TRUE(r.ok()) << json << " -> " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : ConnectionConfig{};
}

// Every field set, with text that needs escaping and non-ASCII letters.
ConnectionConfig full_record() {
  ConnectionConfig c;
  c.id = "a1";
  c.name = "Prod \"main\" \\ db\tß✓";
  c.driver = Driver::Mysql;
  c.host = "db.example";
  c.port = 3306;
  c.user = "üser";
  c.database = "d/b";
  c.ssl_mode = SslMode::VerifyFull;
  c.password_mode = PasswordMode::Ask;
  c.color = "#ff0000";
  c.tag = "production";
  c.group = "Grüppe 日本";
  c.bootstrap = "SET x=1;\nSELECT 1\x01\r\b\f";
  // Filled by position: the key path is present but empty, followed by the password and the host
  // key. The file form must therefore show `"keyPath": ""` and leave the password out.
  c.ssh = SshConfig{true, "bastion", 22, "me", std::string(), std::string("s3cret"), std::string("SHA256:abc")};
  return c;
}

TEST(ConnectionConfigRead, RefusesWithTheReadersMessages) {
  // The four required members without the surrounding braces, so that each row can add members
  // before or after them. Some rows repeat a member that is already here, such as the port, and
  // expect the error to be about the added value.
  const std::string base = R"("name":"n","driver":"postgres","host":"h","port":5432)";
  struct Case {
    std::string json;
    std::string error;
  };
  // Required members are reported in the order name, driver, host, port. In the array form the
  // reported length is the position of the first required element that is missing: `[]` gives 1
  // and not 0, because the id at position 0 has a default, and four elements give 4, the place of
  // the port. A null id is refused although a missing one is filled in.
  const Case cases[] = {
      {"{}", "missing field `name`"},
      {R"({"name":"n"})", "missing field `driver`"},
      {R"({"name":"n","driver":"mysql","host":"h"})", "missing field `port`"},
      // A bad value is reported before a missing field, whatever the member order.
      {R"({"port":"5432","driver":"postgres"})", R"(invalid type: string "5432", expected u16)"},
      {R"({"driver":"postgres","port":"x"})", R"(invalid type: string "x", expected u16)"},
      {R"({"name":5,"port":"x"})", "invalid type: integer `5`, expected a string"},
      {"{" + base + R"(,"port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"name":"n","driver":"postgres","host":"h","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"name":"n","driver":"postgres","host":"h","port":5432.5})",
       "invalid type: floating point `5432.5`, expected u16"},
      {R"({"name":"n","driver":"postgres","host":"h","port":true})", "invalid type: boolean `true`, expected u16"},
      {"{" + base + R"(,"sslMode":"Prefer"})",
       "unknown variant `Prefer`, expected one of `disable`, `prefer`, `require`, `verify-full`"},
      {R"({"name":"n","driver":"postgresql"})", "unknown variant `postgresql`, expected `postgres` or `mysql`"},
      {"{" + base + R"(,"passwordMode":"Ask"})", "unknown variant `Ask`, expected `keychain` or `ask`"},
      {"{" + base + R"(,"passwordMode":1})", "invalid type: integer `1`, expected string or map"},
      {"{" + base + R"(,"driver":{"postgres":1}})", "invalid type: integer `1`, expected unit variant"},
      {"{" + base + R"(,"driver":{"postgres":null,"mysql":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":null,)" + base + "}", "invalid type: null, expected a string"},
      {R"({"host":null})", "invalid type: null, expected a string"},
      {"{" + base + R"(,"ssh":5})", "invalid type: integer `5`, expected struct SshConfig"},
      {"{" + base + R"(,"ssh":{"enabled":"yes"}})", R"(invalid type: string "yes", expected a boolean)"},
      {"{" + base + R"(,"ssh":{"port":65536}})", "invalid value: integer `65536`, expected u16"},
      {"{" + base + R"(,"ssh":{"keyPath":5}})", "invalid type: integer `5`, expected a string"},
      // A password of the wrong type is named by its kind only: the value never reaches a message.
      {"{" + base + R"(,"ssh":{"password":1234}})", "invalid type: integer, expected a string"},
      {"{" + base + R"(,"ssh":{"password":true}})", "invalid type: boolean, expected a string"},
      {"{" + base + R"(,"ssh":[true,"h",22,"u",null,null,null,8]})",
       "invalid length 8, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct ConnectionConfig"},
      {R"("x")", R"(invalid type: string "x", expected struct ConnectionConfig)"},
      {"null", "invalid type: null, expected struct ConnectionConfig"},
      {"[]", "invalid length 1, expected struct ConnectionConfig with 14 elements"},
      {R"([""])", "invalid length 1, expected struct ConnectionConfig with 14 elements"},
      {R"(["", "n", "postgres"])", "invalid length 3, expected struct ConnectionConfig with 14 elements"},
      {R"(["", "n", "postgres", "h"])", "invalid length 4, expected struct ConnectionConfig with 14 elements"},
      {R"(["", 5])", "invalid type: integer `5`, expected a string"},
      {R"(["","n","postgres","h",1,"","","prefer","keychain","","","","",null,"extra"])",
       "invalid length 15, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
}

TEST(ConnectionConfigRead, FillsDefaultsAndWritesEveryKey) {
  const ConnectionConfig c = read_ok(R"({"name":"n","driver":"postgres","host":"h","port":5432})");
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.ssl_mode, SslMode::Prefer);
  EXPECT_EQ(c.password_mode, PasswordMode::Keychain);
  EXPECT_FALSE(c.ssh.has_value());
  // Every key is written even when its value is a default, and an absent SSH part becomes an
  // explicit null. The comparison is on the whole text, so the order of the keys is fixed too.
  EXPECT_EQ(write_connection_config(c, JsonForm::Compact),
            R"({"id":"","name":"n","driver":"postgres","host":"h","port":5432,"user":"","database":"",)"
            R"("sslMode":"prefer","passwordMode":"keychain","color":"","tag":"","group":"","bootstrap":"",)"
            R"("ssh":null})");

  // The array form reads like the object form.
  EXPECT_EQ(read_ok(R"(["", "n", "postgres", "h", 5432])"), c);
  // Unknown keys, a top-level password among them, are skipped and gone when written again.
  const ConnectionConfig with_unknown =
      read_ok(R"({"password":"pw","name":"n","x":{"y":[1,2]},"driver":"postgres","host":"h","port":5432})");
  EXPECT_EQ(with_unknown, c);
  // Searches for the value and not for the key, as `passwordMode` is rightly part of the text.
  EXPECT_EQ(write_connection_config(with_unknown, JsonForm::Compact).find("pw"), std::string::npos);

  // Zero and 65535 are the two ends of the port's range; the refusal table has 70000 and -1 beyond
  // them.
  EXPECT_EQ(read_ok(R"({"name":"n","driver":"mysql","host":"h","port":0})").port, 0);
  EXPECT_EQ(read_ok(R"({"name":"n","driver":"mysql","host":"h","port":65535})").port, 65535);
  // A driver may also be given as an object with one key whose value is null. The refusal table
  // holds the bad forms: another value in that place, or two keys.
  EXPECT_EQ(read_ok(R"({"name":"n","driver":{"mysql":null},"host":"h","port":1})").driver, Driver::Mysql);
  EXPECT_FALSE(read_ok(R"({"name":"n","driver":"mysql","host":"h","port":1,"ssh":null})").ssh.has_value());

  // An empty object is not the same as null: it gives an SSH part with all its defaults, where
  // null gives none.
  const auto empty_ssh = read_ok(R"({"name":"n","driver":"mysql","host":"h","port":1,"ssh":{}})").ssh;
  ASSERT_TRUE(empty_ssh.has_value());
  EXPECT_EQ(*empty_ssh, SshConfig{});
}

TEST(ConnectionConfigRead, KeepsAbsentAndEmptyApartAndNeverWritesTheSshPassword) {
  const ConnectionConfig c = read_ok(
      R"({"name":"n","driver":"postgres","host":"h","port":1,)"
      R"("ssh":{"enabled":true,"keyPath":"","password":"hunter2","hostKey":null}})");
  ASSERT_TRUE(c.ssh.has_value());
  // An empty key path stays a present, empty string, while the null host key two lines down reads
  // as no value. The writer keeps the two apart as "" and null.
  EXPECT_EQ(c.ssh->key_path, std::optional<std::string>(""));
  EXPECT_EQ(c.ssh->password, std::optional<std::string>("hunter2"));
  EXPECT_EQ(c.ssh->host_key, std::nullopt);

  for (JsonForm form : {JsonForm::Compact, JsonForm::Pretty}) {
    const std::string text = write_connection_config(c, form);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    // The closing quote in the search text matters: without it the key `passwordMode` would match
    // and the check would fail on every record.
    EXPECT_EQ(text.find("\"password\""), std::string::npos) << text;
  }
  // The SSH members left out of the input come back as defaults, with an empty host and user and
  // port 0, while the password has no key at all, not even a null one.
  EXPECT_NE(write_connection_config(c, JsonForm::Compact)
                .find(R"("ssh":{"enabled":true,"host":"","port":0,"user":"","keyPath":"","hostKey":null})"),
            std::string::npos);

  // The password is the only difference allowed after writing and reading again, so it alone is
  // cleared in the copy.
  ConnectionConfig expected = c;
  expected.ssh->password.reset();
  EXPECT_EQ(read_ok(write_connection_config(c, JsonForm::Compact)), expected);
}

TEST(ConnectionConfigWrite, FileFormIsPrettyWithEscapesAndNonAscii) {
  // Only the three members without a usable default are set; the driver is left alone and must
  // come out as postgres.
  ConnectionConfig minimal;
  minimal.name = "n";
  minimal.host = "h";
  minimal.port = 5432;
  const std::string expected = R"([
  {
    "id": "a1",
    "name": "Prod \"main\" \\ db\tß✓",
    "driver": "mysql",
    "host": "db.example",
    "port": 3306,
    "user": "üser",
    "database": "d/b",
    "sslMode": "verify-full",
    "passwordMode": "ask",
    "color": "#ff0000",
    "tag": "production",
    "group": "Grüppe 日本",
    "bootstrap": "SET x=1;\nSELECT 1\u0001\r\b\f",
    "ssh": {
      "enabled": true,
      "host": "bastion",
      "port": 22,
      "user": "me",
      "keyPath": "",
      "hostKey": "SHA256:abc"
    }
  },
  {
    "id": "",
    "name": "n",
    "driver": "postgres",
    "host": "h",
    "port": 5432,
    "user": "",
    "database": "",
    "sslMode": "prefer",
    "passwordMode": "keychain",
    "color": "",
    "tag": "",
    "group": "",
    "bootstrap": "",
    "ssh": null
  }
])";
  const std::vector<ConnectionConfig> list = {full_record(), minimal};
  EXPECT_EQ(connections_file_text(list), expected);
  // No records give the two brackets alone, without a line break between them or at the end.
  EXPECT_EQ(connections_file_text({}), "[]");

  // Read back, every value is the same except the SSH password, which was never written.
  auto back = read_connections_text(expected);
  ASSERT_TRUE(back.ok()) << back.error();
  std::vector<ConnectionConfig> want = list;
  // Only the first record has an SSH part, so index 0 is the only one to adjust.
  want[0].ssh->password.reset();
  EXPECT_EQ(back.value(), want);
}

TEST(ConnectionConfigText, ReportsDuplicatesSyntaxAndPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // This piece is 39 characters long, which the expected columns depend on: 13 characters stand
  // before it in the single-line rows, so the closing brace falls on column 53 and a comma after
  // it on 54.
  const std::string rec = R"("driver":"postgres","host":"h","port":1)";
  // Columns count from 1 and point at the character where the error was noticed. In the first row
  // that is 19, the closing quote of the second `name`, and a missing port is reported at the
  // record's closing brace. Empty input gives column 0, as nothing was read. Some wordings differ
  // from those for a parsed value: a number as driver is "expected value" here, and a fifteenth
  // array element is "trailing characters".
  const Case cases[] = {
      {R"([{"name":"a","name":"b",)" + rec + "}]", "duplicate field `name` at line 1 column 19"},
      {"[\n  {\"name\": \"a\", " + rec + ",\n   \"ssh\": {\"host\": \"x\",\n           \"host\": \"y\"}}\n]",
       "duplicate field `host` at line 4 column 17"},
      {"[\n  {\"name\": \"a\", \"driver\": \"postgres\", \"host\": \"h\"}\n]",
       "missing field `port` at line 2 column 50"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 2"},
      {R"([{"name":"a",)" + rec + "},]", "trailing comma at line 1 column 54"},
      {R"([{"name":"a",)" + rec + "}", "EOF while parsing a list at line 1 column 53"},
      {R"([{"name":"a",)" + rec + "}] x", "trailing characters at line 1 column 55"},
      {R"([{"name":"a","driver":5,"host":"h","port":1}])", "expected value at line 1 column 23"},
      {R"([["","n","postgres","h",1,"","","prefer","keychain","","","","",null,"extra"]])",
       "trailing characters at line 1 column 77"},
      {R"([{"name":"a","host":"h","port":1,"driver":"PG"}])",
       "unknown variant `PG`, expected `postgres` or `mysql` at line 1 column 46"},
      {"[{\"name\":\"a\xff\"," + rec + "}]", "invalid escape or invalid UTF-8 in string at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = read_connections_text(c.text);
    EXPECT_EQ(r.ok() ? "<ok>" : r.error(), c.error) << c.text;
  }

  // One bad record fails the whole list.
  auto r = read_connections_text("[{\"name\":\"a\"," + rec + "},{\"name\":\"b\"}]");
  // The first record is complete and the second lacks its driver, yet no partial list comes back.
  EXPECT_FALSE(r.ok());
}

TEST(ConnectionConfigText, AcceptsWhatTheWriterLeavesAlone) {
  const std::string rec = R"("driver":"postgres","host":"h","port":1)";
  // A repeated unknown key, and repeats inside an unknown member, are not errors; a byte-order mark is skipped.
  auto r = read_connections_text("\xEF\xBB\xBF [ {\"x\":1,\"x\":2,\"y\":{\"a\":1,\"a\":2},\"name\":\"a\"," + rec +
                                 "} ] \n");
  ASSERT_TRUE(r.ok()) << r.error();
  // Stops the test on a wrong size, so that the index below is never out of range.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].name, "a");

  auto single = read_connection_config_text(R"({"name":"\u00e9\ud83d\ude00",)" + rec + "}");
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(single->name, "é😀");

  // A list without records is a valid result, unlike the empty text in the table above, which is
  // an error.
  auto empty = read_connections_text(" [ ] ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ConnectionConfigText, DeepNestingFailsInsteadOfExhaustingTheStack) {
  // The brackets are the value of an unknown member, so the depth limit has to hold while skipping
  // as well as while reading. None of them is closed, so the limit must be met before the end of
  // the text is.
  std::string deep = R"([{"name":"a","driver":"postgres","host":"h","port":1,"x":)" + std::string(100000, '[');
  auto r = read_connections_text(deep);
  ASSERT_FALSE(r.ok());
  // Checks that the message begins with this text, as rfind from position 0 can only match there.
  // The position that follows is left open.
  EXPECT_EQ(r.error().rfind("recursion limit exceeded", 0), 0u) << r.error();
}

}  // namespace
}  // namespace tabulo
