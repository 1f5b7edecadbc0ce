#include "TextSearch.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <vector>

#include "ToolError.h"

namespace velk {

struct TextSearch::Matcher {
    URegularExpression* expression = nullptr;
    UText text = UTEXT_INITIALIZER;

    ~Matcher() {
        utext_close(&text);
        if (expression != nullptr) uregex_close(expression);
    }
};

namespace {

ToolError badPattern(const std::string& why) {
    return ToolError{TOOL_USAGE, why + " (see: velk-tool search --help)"};
}

std::vector<UChar> utf16(const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, pattern.data(), static_cast<int32_t>(pattern.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw badPattern("the pattern is not valid UTF-8");
    std::vector<UChar> units(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), length + 1, nullptr, pattern.data(), static_cast<int32_t>(pattern.size()),
                  &status);
    if (U_FAILURE(status)) throw badPattern("the pattern is not valid UTF-8");
    units.resize(static_cast<std::size_t>(length));
    return units;
}

}  // namespace

TextSearch::TextSearch(const std::string& pattern, bool regex) : matcher(std::make_unique<Matcher>()), literal(!regex) {
    const std::vector<UChar> units = utf16(pattern);
    const uint32_t flags = UREGEX_CASE_INSENSITIVE | (regex ? 0 : UREGEX_LITERAL);
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    matcher->expression =
        uregex_open(units.data(), static_cast<int32_t>(units.size()), flags, &where, &status);
    if (U_FAILURE(status)) {
        throw badPattern("\"" + pattern + "\" is no regular expression: " + u_errorName(status) +
                         " at character " + std::to_string(where.offset + 1));
    }
}

TextSearch::~TextSearch() = default;

bool TextSearch::begin(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&matcher->text, text.data(), static_cast<int64_t>(text.size()), &status);
    uregex_setUText(matcher->expression, &matcher->text, &status);
    if (U_FAILURE(status)) throw ToolError{TOOL_FAILED, std::string("The search failed: ") + u_errorName(status)};
    if (!literal) return true;
    const bool found = uregex_find64(matcher->expression, 0, &status);
    return U_SUCCESS(status) && found;
}

bool TextSearch::matchesLine(std::size_t start, std::size_t end) {
    UErrorCode status = U_ZERO_ERROR;
    // The region's bounds stand for the text's ends: ^ and $ match there,
    // and nothing looks past them.
    uregex_setRegion64(matcher->expression, static_cast<int64_t>(start), static_cast<int64_t>(end), &status);
    const bool found = uregex_findNext(matcher->expression, &status);
    if (U_FAILURE(status)) throw ToolError{TOOL_FAILED, std::string("The search failed: ") + u_errorName(status)};
    return found;
}

}  // namespace velk
