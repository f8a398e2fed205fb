#pragma once

#include <cstdint>
#include <string_view>

namespace app {

enum class NumberError { None, NotANumber, OutOfRange };

struct WholeNumber {
    std::int32_t value = 0;
    NumberError error = NumberError::None;
    bool ok() const { return error == NumberError::None; }
};

// Reads the text of a text box as a 32-bit whole number: blanks around it are allowed, a decimal
// fraction is rounded to the nearest integer with halves going to the even neighbour.
WholeNumber toWholeNumber(std::string_view text);

}  // namespace app
