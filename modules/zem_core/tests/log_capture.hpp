// Captures what the "zem_core" log target writes, for the tests.
#pragma once

#include "zem_base/testing/log_capture.hpp"

namespace zem_core_test {

class LogCapture : public zem::testing::LogCapture {
public:
  LogCapture() : zem::testing::LogCapture("zem_core") {}
};

}  // namespace zem_core_test
