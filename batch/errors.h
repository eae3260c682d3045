#pragma once
// The two kinds of failure of the batch tool and their exit statuses: a usage error (the command line
// asks for something impossible: status 2) and a data error (the input or output cannot be read,
// parsed or written: status 1). Both carry a complete one-line message without the program name.

#include <stdexcept>
#include <string>

namespace batch {

constexpr int EXIT_DATA_ERROR = 1;
constexpr int EXIT_USAGE_ERROR = 2;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace batch
