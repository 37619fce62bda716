// The one error hogbench reports: a measurement that could not be taken, because a program
// ended or never got where it should, or the machine refused what the instrument needs.
#pragma once

#include <stdexcept>

namespace bench {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace bench
