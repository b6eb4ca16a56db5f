#pragma once
// The package self-test. Its sections are not part of this build: it says so
// and fails, so that a run can never be taken for a passed self-test.

#include <string>
#include <vector>

namespace self_test {

int calistir(const std::vector<std::string>& argv);

}  // namespace self_test
