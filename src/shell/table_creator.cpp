// table_creator.cpp: the starter table of the "-t" switch, in line mode.
// The prompts are code page 437 texts (the triangle, the accented u) and
// go out as UTF-8.
#include "shell/table_creator.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "text/cp437.h"
#include "text/numbers.h"

namespace quibex {
namespace {

constexpr std::string_view namePrompt =
    "Nome del file tabella da creare? (includere l'estensione .TBL) \x10";
constexpr std::string_view capitalPrompt = "Introdurre il valore HEX della 'A' (may\xA3scula) \x10";
constexpr std::string_view smallPrompt = "Introdurre il valore HEX della 'a' (min\xA3scula) \x10";

std::string ask(std::istream& in, std::ostream& out, std::string_view prompt) {
    out << cp437ToUtf8(prompt);
    out.flush();
    std::string answer;
    if (!std::getline(in, answer)) return {};
    // An answer typed into a file with CR LF line ends ends at the CR too.
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer;
}

// 26 lines "HH=letter" from the value in `answer` on; keys past FF keep
// all their digits.
void appendLetters(std::string& table, const std::string& answer, char firstLetter) {
    if (answer.empty()) return;
    const std::int64_t start = hexValue(answer);
    for (int k = 0; k < 26; ++k) {
        const std::string key = hexText(start + k);
        if (key.size() < 2) table += '0';
        table += key;
        table += '=';
        table += static_cast<char>(firstLetter + k);
        table += "\r\n";
    }
}

// Writes the whole file; the errno of the failing step, or 0.
int writeFile(const std::string& name, const std::string& bytes) {
    int error = 0;
    FileDescriptor fd = FileDescriptor::open(name, O_WRONLY | O_CREAT | O_TRUNC, error);
    if (!fd.isOpen()) return error;
    if (const int e = writeAll(fd.get(), asBytes(bytes)); e != 0) return e;
    return fd.close();
}

} // namespace

int createBasicTable(std::istream& in, std::ostream& out, std::ostream& err, bool colour) {
    const std::string name = ask(in, out, namePrompt);
    const std::string capital = ask(in, out, capitalPrompt);
    const std::string small = ask(in, out, smallPrompt);
    out << "\n"
        << "Generando tabella...\n";
    out.flush();

    if (name.empty()) {
        err << "Bad file name or number\n";
        return 1;
    }
    std::string table;
    appendLetters(table, capital, 'A');
    appendLetters(table, small, 'a');
    if (const int e = writeFile(name, table); e != 0) {
        err << commandFileMessage(name, e) << "\n";
        return 1;
    }

    if (colour) out << "\x1b[97m";
    out << "Tabella generata.\n";
    if (colour) out << "\x1b[37m";
    out << "\n";
    out.flush();
    return 0;
}

} // namespace quibex
