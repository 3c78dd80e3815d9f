// errors.h: the errors that end the program, and those a command
// reports and survives.
#pragma once

#include <stdexcept>
#include <string>

namespace quibex {

// The message text for an errno value ("File not found", "Disk full", ...).
std::string errorMessageText(int errnoValue);

// Ends the program with the error report: message, module, location.
class FatalError : public std::runtime_error {
  public:
    FatalError(std::string message, std::string location);
    const std::string& message() const { return message_; }
    const std::string& location() const { return location_; }
    // The first line of the report: message, " in ", module, " at address ", location.
    std::string reportLine() const;

  private:
    std::string message_, location_;
};

// Throws a FatalError for errno, naming the operation and the file.
[[noreturn]] void throwFileError(int errnoValue, const std::string& operation,
                                 const std::string& fileName);

// A file that a command opened itself could not be used; the command shows
// the message and returns to the editor.
class CommandFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The Italian message shown for a command's file error: names the file
// and the reason.
std::string commandFileMessage(const std::string& fileName, int errnoValue);

} // namespace quibex
