// What hog-into's readers share: text split into its parts, and the form of a container's ID.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace hog_into {

inline std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

// The length of a container's whole ID: 32 bytes in hexadecimal, as every runtime makes them.
inline constexpr std::size_t whole_id = 64;

inline bool is_hex(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == text.npos;
}

}  // namespace hog_into
