/*
 * Bounded text helpers for the GSM side: readers that cut fields out of the module's reply lines,
 * and the checks and builders for what goes into an AT command. Each reader caps what it keeps, by
 * kMaxNumber or kMaxDigits, so a long or malformed line yields an empty, shortened or rejected
 * value rather than an overlong one.
 */
#include "gsm/at_text.h"

#include <cctype>

namespace gsm {

namespace {

// Nine decimal digits stay below 1,000,000,000, which fits the 32 bits a long has at least, so the
// accumulation in read_number cannot overflow.
constexpr int kMaxDigits = 9;

}  // namespace

std::string behind(const std::string& line, std::size_t n)
{
    return line.size() > n ? line.substr(n) : std::string();
}

std::string first_field(const std::string& text)
{
    return text.substr(0, text.find(','));
}

std::string unquote(const std::string& field)
{
    if (field.size() < 2)
        return {};
    // The quotes go first, then the cap: a 70-character field keeps 68 characters inside its
    // quotes, cut to 64.
    return field.substr(1, field.size() - 2).substr(0, kMaxNumber);
}

bool read_number(const std::string& text, long& value)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long number = 0;
    int digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (++digits > kMaxDigits)
            return false;
        number = number * 10 + (text[i] - '0');
    }
    if (digits == 0)
        return false;
    value = negative ? -number : number;
    return true;
}

bool valid_number(const std::string& number)
{
    if (number.empty() || number.size() > kMaxNumber)
        return false;
    for (const char ch : number)
        if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != '*' && ch != '#' && ch != '+')
            return false;
    return true;
}

std::string caller_tones_command(const std::string& number)
{
    const bool quoted = number.size() >= 2 && number.front() == '"' && number.back() == '"';
    const std::string inner = quoted ? number.substr(1, number.size() - 2) : number;
    std::string keys;
    for (std::size_t i = 0; i < inner.size() && i < kMaxNumber; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(inner[i])))
            break;
        keys += inner[i];
        keys += ',';
    }
    if (keys.empty())
        return {};
    // Each digit was followed by a comma: for 10086 keys is "1,0,0,8,6," and its last comma
    // becomes the closing quote.
    keys.back() = '"';
    return "AT+QLDTMF=1,\"" + keys + "\r";
}

bool valid_command_text(const std::string& text)
{
    for (const char ch : text)
        if (ch == '\r' || ch == '\n' || ch == '\0')
            return false;
    return true;
}

bool is_dial(const std::string& command)
{
    // The letters alone are no dial: a phone book entry's name may hold them.
    static constexpr char kDial[] = "ATD";
    // sizeof kDial counts the terminating NUL, so three letters are compared; shorter text cannot
    // be a dial.
    if (command.size() < sizeof kDial - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof kDial; ++i)
        if (std::toupper(static_cast<unsigned char>(command[i])) != kDial[i])
            return false;
    return true;
}

}  // namespace gsm
