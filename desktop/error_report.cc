/*
 * Prints a failure as a heading, the place it was caught, and a chain of class names and messages.
 * print_error_report writes the first two and print_one walks the nested causes recursively. The
 * sanitised log recognises these line shapes, so a change of format here must be matched there.
 */
#include "desktop/error_report.h"

#include <string>
#include <string_view>

#include "desktop/sanitized_log.h"
#include "webapp/processing.h"

namespace quorvel::desktop {

namespace {

// "int quorvel::desktop::serve(const path&)" -> "quorvel::desktop::serve".
std::string short_function_name(std::string_view pretty) {
  auto paren = pretty.find('(');
  std::string_view head = pretty.substr(0, paren);
  auto space = head.rfind(' ');
  // Cuts off the return type. The log's frame_line also rejects a function name that contains
  // white space.
  if (space != std::string_view::npos) head = head.substr(space + 1);
  return head.empty() ? std::string("unknown") : std::string(head);
}

// The class an error was thrown as; std::throw_with_nested wraps it in a library template.
std::string class_name(const std::exception& e) {
  std::string name = webapp::exception_class_name(e);
  const std::string wrapper = "_Nested_exception<";
  // Turns "_Nested_exception<app::WriteError>" into "WriteError": first the wrapper and the
  // closing bracket go, then the namespace.
  if (name.rfind(wrapper, 0) == 0 && name.back() == '>') {
    name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  }
  return name;
}

// Rethrowing is the way to get at the object behind an exception_ptr.
void print_one(std::ostream& out, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    out << class_name(e) << ": " << e.what() << "\n";
    try {
      // Returns quietly when there is no nested cause, which ends the recursion.
      std::rethrow_if_nested(e);
    } catch (...) {
      out << kCauseHeading << "\n";
      print_one(out, std::current_exception());
    }
  } catch (...) {
    // A thrown value outside std::exception has no message to read, so the chain stops here.
    out << "UnknownException\n";
  }
}

}  // namespace

void print_error_report(std::ostream& out, std::exception_ptr failure, std::source_location where) {
  out << kReportHeading << "\n"
      << "  at " << where.file_name() << ":" << where.line() << " in " << short_function_name(where.function_name())
      << "\n";
  print_one(out, failure);
  out.flush();
}

}  // namespace quorvel::desktop
