// relative_command.cpp: the dialogue of T around the relative scan: the
// kind of search, the word, the scan with its position and Esc, the list
// of hits, the move to the chosen one, and the starter table's file.
#include "search/relative_command.h"

#include <cerrno>
#include <sys/stat.h>

#include "base/errors.h"
#include "base/replaced_file.h"
#include "console/text_format.h"
#include "search/relative_scan.h"
#include "search/starter_table.h"
#include "text/numbers.h"
#include "text/utf8.h"
#include "typing/selection_menu.h"
#include "view/page_draw.h"
#include "view/page_update.h"

namespace quibex {
namespace {

struct SearchKind {
    const char* label;
    RelativeKind kind;
    ValueWidth width;
};

constexpr SearchKind searchKinds[] = {
    {"Lettere in ordine (8 bit)", RelativeKind::inOrder, ValueWidth::byte},
    {"Lettere in ordine (16 bit, LE)", RelativeKind::inOrder, ValueWidth::littleEndian16},
    {"Lettere in ordine (16 bit, BE)", RelativeKind::inOrder, ValueWidth::bigEndian16},
    {"Lettere ripetute (8 bit)", RelativeKind::repeated, ValueWidth::byte},
};

constexpr std::string_view overLimitMessage =
    "Oltre 500 risultati: si mostrano i primi 500; usare una parola piu' lunga.";

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// True when the word holds a kana of either order: only then does the
// order matter.
bool holdsKana(std::string_view utf8) {
    for (char32_t first : {U'\u3041', U'\u30A1'}) {
        const LetterGroup g = first == U'\u3041' ? LetterGroup::hiragana : LetterGroup::katakana;
        for (int i = 0; i < groupSize(g, KanaOrder::unicode); ++i)
            if (utf8.find(utf8Encode(groupMember(g, KanaOrder::unicode, i))) != std::string::npos)
                return true;
    }
    return false;
}

// The page as it was (or at a hit), then a message on row 22; the text
// cursor rests top-left.
PageUpdate pageWithMessage(std::string_view cp437) {
    if (cp437.empty()) return redrawPage();
    PageUpdate update = redrawWithMessage(PageUpdate::Message::cp437, std::string(cp437));
    update.restRow = 1;
    return update;
}

// A file error below the answer, as the other commands show theirs; a key
// goes back to the editor.
void showFileError(Editor& e, const CommandFileError& error) {
    Screen& s = e.screen();
    if (s.cursorColumn != 1) lineEnd(s);
    setColour(s, lightRed, black);
    writeLine(s, error.what());
    setColour(s, white, black);
    writeLine(s, "");
    writeLine(s, "Premi un qualsiasi tasto per tornare all'editor. . .");
    e.console.readKey();
}

// The hits from the file's start, at most relativeHitLimit; nothing when
// Esc stopped the scan.
std::optional<std::vector<RelativeHit>> scanFile(Editor& e, const RelativeQuery& query,
                                                 bool& overLimit) {
    Screen& s = e.screen();
    resetScrollingRegion(s);
    clearScreen(s);
    writeLine(s, "Cercando... Premere ESC per annullare la ricerca");
    const ScanObserver observer{[&e] { return e.console.takeEscape(); },
                                [&e](FilePosition reached) {
                                    Screen& screen = e.screen();
                                    setPosition(screen, 2, 1);
                                    writeNumber(screen, reached);
                                    lineEnd(screen);
                                    e.console.present();
                                }};
    e.console.present();
    std::vector<RelativeHit> hits;
    const RelativeScanResult result = scanRelative(
        e.romFile, 0, query, relativeHitLimit,
        [&hits](const RelativeHit& hit) { hits.push_back(hit); }, observer);
    if (result.outcome == ScanResult::Outcome::stopped) return std::nullopt;
    overLimit = result.moreThanLimit;
    return hits;
}

// "0x4000 A=80 a=9A Welcome·to···" as the list shows it (UTF-8).
std::string hitLabel(Editor& e, const RelativeQuery& query, const RelativeHit& hit) {
    std::vector<std::uint8_t> bytes(previewValues * query.valueBytes());
    const std::size_t got = e.romFile.readAvailable(toPosition(hit.offset), bytes);
    return "0x" + hexText(hit.offset) + " " + hitValuesText(query, hit) + " " +
           hitPreview(query, starterTable(query, hit), std::span(bytes.data(), got));
}

// Writes the starter table under `name`; the message for row 22, or
// nothing when no file was written. File errors are shown until a key.
std::string writeStarterTable(Editor& e, const std::string& name, const RelativeQuery& query,
                              const RelativeHit& hit) {
    Screen& s = e.screen();
    try {
        if (isEditedFile(e, name)) {
            throw CommandFileError("Il file " + quoted(name) +
                                   " e' la ROM in modifica: scegliere un altro nome.");
        }
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            setPosition(s, pageMessageRow, 1);
            setColour(s, white, black);
            blankToRowEnd(s);
            setPosition(s, pageMessageRow, 1);
            const std::string answer = e.console.lineInput("Il file esiste: sostituirlo? (S/N)");
            if (answer != "S" && answer != "s")
                return "Tabella non scritta: il file resta com'era.";
        }
        const StarterTable table = starterTable(query, hit);
        const std::string text = starterTableText(query, table, hit.offset);
        ReplacedFile out;
        auto fail = [&name](int error) {
            if (error == ENODEV)
                throw CommandFileError("Il file " + quoted(name) + " non e' un file regolare.");
            throw CommandFileError(commandFileMessage(name, error));
        };
        if (const int error = out.open(name); error != 0) fail(error);
        if (const int error = out.write(text); error != 0) fail(error);
        if (const int error = out.commit(); error != 0) fail(error);
        return starterTableMessage(table);
    } catch (const CommandFileError& error) {
        showFileError(e, error);
        return {};
    }
}

} // namespace

PageUpdate relativeSearchCommand(Editor& e) {
    EditorState& st = e.state;
    Screen& s = e.screen();
    std::vector<MenuItem> kinds;
    for (const SearchKind& k : searchKinds)
        kinds.push_back({k.label});
    const int choice = selectionMenu(e, kinds);
    if (choice == menuChoiceCancelled) return redrawPage();
    const SearchKind& kind = searchKinds[choice - 1];

    // The word as the terminal sends it: UTF-8, no table involved.
    setPosition(s, rowBelowMenu(kinds.size()), 1);
    setColour(s, white);
    const std::string word = e.console.lineInput("Parola da cercare?: ", true);
    if (word.empty()) return redrawPage();
    KanaOrder kana = KanaOrder::gojuon;
    if (kind.kind == RelativeKind::inOrder && holdsKana(word)) {
        const std::string order =
            e.console.lineInput("Ordine dei kana (Invio: gojuon; U: unicode)?: ");
        if (order == "U" || order == "u") kana = KanaOrder::unicode;
    }
    const QueryReading reading = readRelativeWord(word, kind.kind, kind.width, kana);
    if (!reading.query) return pageWithMessage(reading.refusal);
    const RelativeQuery& query = *reading.query;

    bool overLimit = false;
    const auto hits = scanFile(e, query, overLimit);
    if (!hits) return redrawPage();
    if (hits->empty()) return pageWithMessage("Nessun risultato.");

    std::vector<MenuItem> items;
    for (const RelativeHit& hit : *hits)
        items.push_back({hitLabel(e, query, hit), TextEncoding::utf8});
    const int chosen = selectionMenu(e, items, overLimit ? overLimitMessage : std::string_view{});
    if (chosen == menuChoiceCancelled) return redrawPage();
    const RelativeHit& hit = (*hits)[static_cast<std::size_t>(chosen - 1)];

    // The page at the hit, as J puts a bookmark there, and the question
    // under it: the page is shown before the dialogue goes on.
    st.pageTop = hit.offset + 1;
    st.cursorRow = 1;
    st.cursorColumn = 1;
    showPage(e, redrawPage());
    setPosition(s, pageMessageRow, 1);
    setColour(s, white, black);
    const std::string name =
        e.console.lineInput("Nome della tabella iniziale (Invio: nessuna)?: ", true);
    if (name.empty()) return redrawPage();
    return pageWithMessage(writeStarterTable(e, name, query, hit));
}

} // namespace quibex
