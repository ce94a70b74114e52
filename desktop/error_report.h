// The program's error report for a failure that ends a desktop process: a heading, the place
// it was caught, the error's class name and message, then each nested cause. The sanitised
// log (sanitized_log.h) keeps its shape and digests its messages.
#pragma once

#include <exception>
#include <ostream>
#include <source_location>

namespace quorvel::desktop {

void print_error_report(std::ostream& out, std::exception_ptr failure,
                        std::source_location where = std::source_location::current());

}  // namespace quorvel::desktop
