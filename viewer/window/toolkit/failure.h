// The error a failing step carries up to the handler that shows the error box:
// a number and a description.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qtk {

inline constexpr int32_t kErrFileNotFound = 53;
inline constexpr int32_t kErrBadFileMode = 54;
inline constexpr int32_t kErrInputPastEnd = 62;
inline constexpr int32_t kErrPermissionDenied = 70;
inline constexpr int32_t kErrPathAccess = 75;
inline constexpr int32_t kErrInvalidPicture = 481;
inline constexpr int32_t kErrOutOfMemory = 7;
inline constexpr int32_t kErrDeviceIo = 57;

class Failure : public std::runtime_error {
public:
    Failure(int32_t number, std::string description)
        : std::runtime_error(description), number_(number), description_(std::move(description)) {}
    int32_t number() const { return number_; }
    const std::string& description() const { return description_; }

private:
    int32_t number_;
    std::string description_;
};

// The standard error box text: the procedure's name, CR LF, "Error:" and the
// number, CR LF, the description.
inline std::string errorBoxText(const std::string& name, int32_t number, const std::string& description) {
    return name + "\r\nError:" + std::to_string(number) + "\r\n" + description;
}

inline std::string errorBoxText(const std::string& name, const Failure& f) {
    return errorBoxText(name, f.number(), f.description());
}

}  // namespace qtk
