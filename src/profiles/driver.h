#pragma once
// The two database kinds a profile can name, and what is known of each without talking to a server: the
// kind's name in the profile record, the scheme of its connection URLs, and the port and user a connection
// takes when the profile names none. Profiles read this table and the database layer builds on it
// (db/driver_ops.h adds everything that needs a connection), so neither keeps its own copy and profiles/
// never depends on db/.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tabulo {

enum class Driver { Postgres, Mysql };

struct DriverInfo {
  std::string_view name;        // the profile's `driver` value
  std::string_view url_scheme;  // the scheme of the URL a profile is copied as
  std::uint16_t default_port;
  std::string_view default_user;
};

inline constexpr std::array<DriverInfo, 2> kDrivers = {{
    {"postgres", "postgresql", 5432, "postgres"},
    {"mysql", "mysql", 3306, "root"},
}};

constexpr const DriverInfo& driver_info(Driver driver) { return kDrivers[static_cast<std::size_t>(driver)]; }

}  // namespace tabulo
