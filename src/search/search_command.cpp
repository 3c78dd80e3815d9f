// search_command.cpp: the search dialogue and the scan around it. While the
// scan runs it shows the position it has reached at row 2 and stops on Esc;
// a scan that reaches the end without a hit says so under the page.
#include "search/search_command.h"

#include <chrono>

#include "console/keys.h"
#include "console/text_format.h"
#include "search/scan.h"
#include "typing/entry_engine.h"
#include "view/page_draw.h"
#include "view/page_update.h"

namespace quibex {
namespace {

constexpr std::string_view notFoundMessage = "Testo non trovato.";

PageUpdate scanFromFindPosition(Editor& e) {
    EditorState& st = e.state;
    // The stop check must not wait: it runs every millisecond or so of the
    // scan, and an Esc stops the scan as soon as its byte has come. Keys
    // typed before it are dropped; those after it reach the editor. The
    // screen goes to the terminal only when the position changes on it, a
    // few times a second.
    const ScanObserver observer{[&e] { return e.console.takeEscape(); },
                                [&e](FilePosition reached) {
                                    Screen& s = e.screen();
                                    setPosition(s, 2, 1);
                                    writeNumber(s, reached);
                                    lineEnd(s);
                                    e.console.present();
                                }};
    e.console.present();
    const ScanResult result = scanForward(e.romFile, st.findPosition, st.searchBytes,
                                          st.sixteenBitSearch ? 2 : 1, observer);
    if (result.outcome == ScanResult::Outcome::found) {
        st.pageTop = result.position;
        st.cursorRow = 1;
        st.cursorColumn = 1;
    } else {
        st.findPosition = 1;
    }
    // Nothing to look for is no search, and a scan stopped with Esc did not
    // get to the end. The page draw leaves the message row alone.
    if (result.outcome == ScanResult::Outcome::notFound && !st.searchBytes.empty())
        return redrawWithMessage(PageUpdate::Message::cp437, std::string(notFoundMessage));
    if (result.outcome == ScanResult::Outcome::found &&
        rowText(e.screen(), pageMessageRow).starts_with(notFoundMessage)) {
        // A hit after a search that found nothing: the old word would belie it.
        PageUpdate update = redrawWithMessage(PageUpdate::Message::cp437, "");
        update.restRow = 1;
        return update;
    }
    return redrawPage();
}

} // namespace

PageUpdate searchCommand(Editor& e) {
    EditorState& st = e.state;
    st.searchBytes.clear();
    st.findPosition = st.pageTop;
    st.searchBytes = runEntryDialogue(e, searchDialogue, searchEntryLimit);
    Screen& s = e.screen();
    resetScrollingRegion(s);
    clearScreen(s);
    writeLine(s, "Cercando... Premere ESC per annullare la ricerca");
    return scanFromFindPosition(e);
}

PageUpdate findNextCommand(Editor& e) {
    e.state.findPosition = e.state.pageTop + 1;
    return scanFromFindPosition(e);
}

} // namespace quibex
