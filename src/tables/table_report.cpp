// table_report.cpp: the format detection and the summary line.
#include "tables/table_report.h"

namespace quibex {
namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::size_t hexRun(std::string_view line, std::size_t from) {
    std::size_t n = 0;
    while (from + n < line.size() && isHexDigit(line[from + n]))
        ++n;
    return n;
}

bool isModernLine(std::string_view line) {
    if (line.empty()) return false;
    if (line[0] == '*' || line[0] == '/') {
        const std::size_t digits = hexRun(line, 1);
        return digits > 0 && 1 + digits < line.size() && line[1 + digits] == '=';
    }
    if (line[0] == '$') {
        const std::size_t digits = hexRun(line, 1);
        return digits > 0 && 1 + digits + 1 < line.size() && line[1 + digits] == '=' &&
               line[2 + digits] == '[';
    }
    const std::size_t digits = hexRun(line, 0);
    return digits >= 6 && digits < line.size() && line[digits] == '=';
}

} // namespace

std::string quotedLine(std::string_view line) {
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    out += line.substr(0, shown);
    if (line.size() > shown) out += "...";
    return out + "\"";
}

std::string warningSummary(const TableFileReport& report) {
    const std::size_t n = report.warnings.size();
    if (n == 0) return {};
    return report.fileName + ": " + std::to_string(n) + (n == 1 ? " avviso" : " avvisi") +
           " (quibexr tabella " + report.fileName + ")";
}

TableFormat detectTableFormat(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (isModernLine(text.substr(start, end - start))) return TableFormat::modern;
        start = end + 1;
    }
    return TableFormat::classic;
}

} // namespace quibex
