// Status: what an operation that gives nothing back on success says when it fails.
#pragma once
#include <concepts>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// What stood in a file operation's way, for a message the user can act on.
// noFolder: the user has no folder of their own to save in (no home folder).
enum class Fault { diskFull, readOnly, denied, missing, noFolder, other };

// One failure: a text, its kind, and the file or folder it was about (empty when none).
struct FileError {
  std::string text;  // the system's own words, naming the operation and path, or the user's message
  Fault fault = Fault::other;
  std::string path;
};

// Success or one failure. It must be looked at: a dropped failure is how a failed save goes
// unreported. Tested as a condition it is true when the operation failed, so the usual form
// reads `if (auto failed = save()) return failed;`.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(std::nullopt_t) {}
  Status(FileError e) : failure_(std::move(e)) {}
  Status(std::optional<FileError> e) : failure_(std::move(e)) {}
  // A failure told by its message alone.
  Status(std::string message) : failure_(FileError{std::move(message), Fault::other, {}}) {}
  Status(const char* message) : Status(std::string(message)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return !ok(); }

  // Only for a failed status.
  const std::string& message() const { return failure_->text; }
  Fault fault() const { return failure_->fault; }
  const FileError& error() const { return *failure_; }
  const std::string& operator*() const { return failure_->text; }
  const FileError* operator->() const { return &*failure_; }

  friend bool operator==(const Status& s, std::nullopt_t) { return s.ok(); }
  template <class T>
    requires std::convertible_to<const T&, std::string_view>
  friend bool operator==(const Status& s, const T& message) {
    return !s.ok() && s.message() == std::string_view(message);
  }
  // Against an optional message (none for success), as results were once given.
  friend bool operator==(const Status& s, const std::optional<std::string>& message) {
    return message ? s == *message : s.ok();
  }
  friend std::ostream& operator<<(std::ostream& out, const Status& s) {
    return s.ok() ? out << "ok" : out << s.message();
  }

 private:
  std::optional<FileError> failure_;
};
