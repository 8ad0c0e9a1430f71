// tabulo-bench-grid: the grid benchmarks in a WebKitGTK web view (scripts/bench.sh grid drives it).
//   tabulo-bench-grid <page folder> timing   first paint and scrolling, 100 rows against 100,000 rows
//   tabulo-bench-grid <page folder> hold     web process memory held by the table tab showing 100,000 rows
//   tabulo-bench-grid <page folder> small    the same for the tab showing 100 rows
//   tabulo-bench-grid <page folder> raw      the same for the reply fully parsed, held without any view
// Serves the benchmark page (bench/grid or bench/query, built) and its data under tabulo://localhost/:
// "/rows?n=N" answers a table page of N rows x 10 mixed columns as JSON, shaped like fetch_table's reply, and
// "/result?n=N" the same rows shaped like execute's reply. Each run prints one JSON
// line. Not shipped.

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string page_dir;
std::string mode;
WebKitWebView* view = nullptr;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void die(const std::string& why) {
  std::fputs(("tabulo-bench-grid: " + why + "\n").c_str(), stderr);
  std::exit(1);
}

// --- the data --------------------------------------------------------------------------------------------

std::string rows_json(long n) {
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 160 + 512);
  out +=
      "{\"result\":{\"columns\":["
      "{\"name\":\"id\",\"typeName\":\"integer\"},{\"name\":\"customer\",\"typeName\":\"text\"},"
      "{\"name\":\"email\",\"typeName\":\"character varying(120)\"},{\"name\":\"amount\",\"typeName\":\"numeric(12,2)\"},"
      "{\"name\":\"created\",\"typeName\":\"timestamp without time zone\"},{\"name\":\"active\",\"typeName\":\"boolean\"},"
      "{\"name\":\"note\",\"typeName\":\"text\"},{\"name\":\"score\",\"typeName\":\"integer\"},"
      "{\"name\":\"code\",\"typeName\":\"character(8)\"},{\"name\":\"city\",\"typeName\":\"text\"}],\"rows\":[";
  static const char* cities[] = {"Lisbon", "Oslo", "Kyoto", "Quito", "Accra", "Perth", "Lima", "Turin"};
  char buf[512];
  for (long i = 0; i < n; ++i) {
    const long id = i + 1;
    const char* note = (id % 5 == 0) ? "null" : nullptr;
    std::snprintf(buf, sizeof buf,
                  "%s[\"%ld\",\"customer %07ld\",\"user%ld@example.com\",\"%ld.%02ld\",\"2024-%02ld-%02ld %02ld:%02ld:%02ld\","
                  "\"%s\",%s%s%s,\"%ld\",\"C%07ld\",\"%s\"]",
                  i == 0 ? "" : ",", id, id, id, (id * 37) % 100000, id % 100, 1 + id % 12, 1 + id % 28, id % 24,
                  id % 60, (id * 7) % 60, id % 3 == 0 ? "f" : "t", note ? "" : "\"note ", note ? note : std::to_string(id).c_str(),
                  note ? "" : "\"", (id * 13) % 1000, id, cities[id % 8]);
    out += buf;
  }
  out += "],\"affected\":null,\"elapsedMs\":1.5},\"total\":" + std::to_string(n) +
         ",\"estimated\":false,\"sql\":\"SELECT * FROM \\\"public\\\".\\\"bench\\\" ORDER BY \\\"id\\\" LIMIT " +
         std::to_string(n) + " OFFSET 0\"}";
  return out;
}

void finish(WebKitURISchemeRequest* request, std::string body, const char* type) {
  auto owned = std::make_unique<std::string>(std::move(body));
  const char* data = owned->data();
  const std::size_t size = owned->size();
  auto bytes = tabulo::GRef<GBytes>::adopt(g_bytes_new_with_free_func(
      data, size, &tabulo::drop_handed_over<std::string>, tabulo::hand_over(std::move(owned))));
  auto stream = tabulo::GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = tabulo::GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/rows" || path == "/result") {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* q = std::strstr(uri, "n=");
    std::string page = rows_json(q ? std::atol(q + 2) : 0);
    if (path == "/result") {
      // execute's reply: the page's one result set in a list.
      const std::size_t from = page.find(':') + 1;
      page = "[" + page.substr(from, page.rfind(",\"total\"") - from) + "]";
    }
    finish(request, std::move(page), "application/json");
    return;
  }
  const std::string file = page_dir + (path == "/" ? "/index.html" : path);
  std::ifstream in(file, std::ios::binary);
  if (!in || path.find("..") != std::string::npos) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::stringstream body;
  body << in.rdbuf();
  const char* type = g_str_has_suffix(file.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(file.c_str(), ".css") ? "text/css"
                                                              : "text/html";
  finish(request, body.str(), type);
}

// --- the web process's memory ----------------------------------------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Processes descending from this one whose name is the web process's.
std::vector<int> web_processes() {
  std::vector<int> found;
  std::vector<int> parents{static_cast<int>(getpid())};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    DIR* d = opendir("/proc");
    if (!d) break;
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parents[i]) continue;
      parents.push_back(pid);
      if (stat.find("(WebKitWebProces") != std::string::npos) found.push_back(pid);
    }
    closedir(d);
  }
  return found;
}

// Anonymous resident memory of the web process in bytes (heap and JavaScript objects, no mapped files).
long web_rss_anon() {
  long total = 0;
  for (int pid : web_processes()) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("RssAnon:", 0) == 0) total += std::atol(line.c_str() + 8) * 1024;
    }
  }
  return total;
}

// --- driving the page ------------------------------------------------------------------------------------

void call(const std::string& body, std::function<void(std::string)> done) {
  using Done = std::function<void(std::string)>;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        const auto f = tabulo::take_back<Done>(data);
        GError* raw_error = nullptr;
        auto value = tabulo::GRef<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &raw_error));
        const tabulo::GErrorPtr error(raw_error);
        if (!value) die(std::string("page call failed: ") + tabulo::error_message(error, "?"));
        const tabulo::GText json(jsc_value_to_json(value.get(), 0));
        (*f)(json ? json.get() : "null");
      },
      tabulo::hand_over(std::make_unique<Done>(std::move(done))));
}

void after(unsigned ms, std::function<void()> f) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      tabulo::hand_over(std::make_unique<std::function<void()>>(std::move(f))),
      &tabulo::drop_handed_over<std::function<void()>>);
}

// Memory settles once the collector and the allocator's scavenger have run: the smallest of a few readings
// taken a second apart, after a few seconds of quiet.
void settled(std::function<void(long)> done, int left = 5, long best = -1) {
  after(left == 5 ? 4000 : 1000, [done = std::move(done), left, best]() mutable {
    const long now = web_rss_anon();
    best = best < 0 ? now : std::min(best, now);
    if (left <= 1) {
      done(best);
    } else {
      settled(std::move(done), left - 1, best);
    }
  });
}

// One memory figure per process, so that one measurement's garbage cannot weigh on the next: the web process's
// memory with the tab showing an empty page, then with `what` held ("hold": the tab showing a 100,000-row page;
// "small": the tab showing a 100-row page; "raw": only the parsed reply, kept by the page without any view).
void run_memory(const std::string& what) {
  call("return await window.gridBench.base();", [what](std::string) {
    settled([what](long base) {
      call("return await window.gridBench." + what + "(100000);", [what, base](std::string) {
        settled([what, base](long held) {
          say("{\"memory\":\"" + what + "\",\"replyBytes\":" + std::to_string(rows_json(100000).size()) +
              ",\"baseRssAnon\":" + std::to_string(base) + ",\"heldRssAnon\":" + std::to_string(held) + "}");
          gtk_main_quit();
        });
      });
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: tabulo-bench-grid <page folder> timing|hold|small|raw");
  page_dir = argv[1];
  mode = argv[2];
  if (mode != "timing" && mode != "hold" && mode != "small" && mode != "raw") die("unknown mode " + mode);
  // Rendered as the application renders on this machine.
  const bool cpu = tabulo::prefer_cpu_rendering_without_gpu();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "tabulo", serve, nullptr, nullptr);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 840);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  if (cpu) tabulo::use_cpu_drawing(webkit_web_view_get_settings(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     after(500, [] {
                       if (mode == "timing") {
                         call("return await window.gridBench.timing();", [](std::string t) {
                           say("{\"timing\":" + t + "}");
                           gtk_main_quit();
                         });
                       } else {
                         run_memory(mode);
                       }
                     });
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, "tabulo://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
