// errors.h: the errors that end the program, and those a command
// reports and survives.
#pragma once

#include <cstdint>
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

// A file that cannot serve for what it was named for (a table that is no
// regular file or too large for a table, a ROM that is empty, a file that
// changed while it was read, ...): no file operation failed, the file is
// refused. The message is shown as it is.
class FileRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file became shorter or longer while it was read, so what was read of
// it is no whole file. For the editor's own file a fatal error ("Input past
// end of file"); `text()` says it in Italian, for the commands that name
// their files so.
class FileChangedError : public FatalError {
  public:
    // `fd` is the open file, whose length now the message gives.
    FileChangedError(const std::string& fileName, std::int64_t lengthBefore, int fd);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// A file that a command opened itself could not be used; the command shows
// the message and returns to the editor.
class CommandFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The Italian message shown for a command's file error: names the file
// and the reason.
std::string commandFileMessage(const std::string& fileName, int errnoValue);

// The message for a file that became shorter or longer while it was read:
// its name, its length when the reading started and its length now (from
// the open descriptor `fd`).
std::string changedWhileReadMessage(const std::string& fileName, std::int64_t lengthBefore, int fd);

} // namespace quibex
