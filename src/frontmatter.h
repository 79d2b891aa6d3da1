// Line-based readers for the "---" front matter of Markdown documents, scalar and list
// literal decoding, and a pattern counter. Nothing here reports an error: every failure
// reads as an empty value (or no list, or 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::string extractFrontmatter(std::string_view text);
// Case-sensitive: the first line starting with key + ":"; value trimmed, double quotes
// stripped from both ends.
std::string findFrontmatterValue(const std::string& path, std::string_view key);
// Case-insensitive (Unicode folding), indentation allowed; value through unquoteScalar.
std::string findFrontmatterValueCase(const std::string& path, std::string_view key);
std::string unquoteScalar(std::string_view text);
// A JSON array of strings; std::nullopt for empty text, null, or anything else.
std::optional<std::vector<std::string>> parseStringListLiteral(std::string_view text);
int64_t countMatches(std::string_view text, std::string_view pattern);
