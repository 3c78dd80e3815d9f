// console.cpp: input order and line input over a backend.
#include "console/console.h"

#include <algorithm>

#include <vector>

#include "console/keys.h"
#include "text/cp437.h"

namespace quibex {
namespace {

// The first character of a UTF-8 text (a typed character), U+FFFD when the
// bytes are not UTF-8.
char32_t firstCharacter(std::string_view utf8) {
    const auto lead = static_cast<unsigned char>(utf8[0]);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    if (length == 0 || utf8.size() < length) return U'\uFFFD';
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(utf8[i]);
        if ((next & 0xC0) != 0x80) return U'\uFFFD';
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

} // namespace

void Console::present() {
    backend_.present(screen_);
}

bool Console::inputWaiting() {
    return !pending_.empty() || backend_.inputWaiting();
}

bool Console::fetch(std::chrono::milliseconds wait) {
    // The screen is shown when the program is about to wait. Input already
    // typed is taken first, so the keys of a burst (a held key's repeats)
    // are all handled before one frame shows where they led.
    if (!backend_.inputWaiting()) present();
    auto event = backend_.nextEvent(wait);
    if (!event) return false;
    pending_.push_back(std::move(*event));
    return true;
}

void Console::apply(const InputEvent& event) {
    if (const auto* m = std::get_if<MouseEvent>(&event))
        mouse_ = MouseState{m->buttons, m->x, m->y};
}

std::optional<InputEvent> Console::pollEvent(std::chrono::milliseconds wait) {
    press_.reset();
    if (pending_.empty() && !fetch(wait)) return std::nullopt;
    InputEvent event = std::move(pending_.front());
    pending_.pop_front();
    // A press is a button going down while none was held.
    if (const auto* m = std::get_if<MouseEvent>(&event);
        m && mouse_.buttons == 0 && m->buttons != 0)
        press_ = MousePress{m->buttons, m->x, m->y};
    apply(event);
    return event;
}

KeyEvent Console::pollKeyEvent(std::chrono::milliseconds wait) {
    for (;;) {
        auto event = pollEvent(wait);
        if (!event) return {};
        if (auto* key = std::get_if<KeyEvent>(&*event)) return std::move(*key);
        // Mouse and resize events are not keys; only what is already
        // waiting is looked at after one of them.
        wait = std::chrono::milliseconds{0};
    }
}

std::string Console::pollKey(std::chrono::milliseconds wait) {
    return pollKeyEvent(wait).key;
}

bool Console::takeEscape() {
    while (!pending_.empty()) {
        InputEvent event = std::move(pending_.front());
        pending_.pop_front();
        apply(event);
        if (const auto* key = std::get_if<KeyEvent>(&event); key && key->key == keys::escape)
            return true;
    }
    return backend_.takeEscape();
}

void Console::waitForKey() {
    for (;;) {
        while (!pending_.empty() && !std::holds_alternative<KeyEvent>(pending_.front())) {
            apply(pending_.front());
            pending_.pop_front();
        }
        if (!pending_.empty()) return;
        fetch(idleWait);
    }
}

KeyEvent Console::readKeyEvent() {
    for (;;) {
        waitForKey();
        KeyEvent event = pollKeyEvent();
        if (!event.key.empty() || !event.typed.empty()) return event;
    }
}

std::string Console::readKey() {
    // A typed character with no code page 437 byte has no key text; it
    // only counts in answers that name files.
    for (;;) {
        waitForKey();
        std::string key = pollKey();
        if (!key.empty()) return key;
    }
}

std::uint32_t Console::takeLineInputRows() {
    const std::uint32_t rows = lineInputRows_;
    lineInputRows_ = 0;
    return rows;
}

std::string Console::lineInput(std::string_view prompt, bool keepTypedBytes) {
    const auto cellsBefore = screen_.cells;
    writeText(screen_, prompt);
    std::string answer;
    // One entry per echoed character: its length in the answer and the
    // cell where its echo stands, so Backspace can take it back.
    struct Echo {
        std::size_t bytes;
        int row, column;
    };
    std::vector<Echo> echoes;
    for (;;) {
        KeyEvent event = pollKeyEvent(idleWait);
        const std::string& key = event.key;
        // A typed character that code page 437 cannot hold has no key; only
        // an answer that keeps the bytes as typed can take it.
        const bool typedOnly = key.empty() && keepTypedBytes && !event.typed.empty();
        if ((key.empty() && !typedOnly) || keys::isExtended(key)) continue;
        if (key == keys::enter) break;
        if (key == keys::backspace) {
            if (echoes.empty()) continue;
            const Echo last = echoes.back();
            echoes.pop_back();
            answer.resize(answer.size() - last.bytes);
            setPosition(screen_, last.row, last.column);
            writeText(screen_, " ");
            setPosition(screen_, last.row, last.column);
            continue;
        }
        if (!typedOnly && static_cast<unsigned char>(key[0]) < 32) continue;
        if (screen_.cursorColumn > Screen::columns) lineEnd(screen_);
        Echo echo{0, screen_.cursorRow, screen_.cursorColumn};
        if (keepTypedBytes && !event.typed.empty()) {
            answer += event.typed;
            echo.bytes = event.typed.size();
            if (typedOnly)
                writeGlyph(screen_, firstCharacter(event.typed));
            else
                writeText(screen_, key);
        } else {
            answer += key;
            echo.bytes = key.size();
            writeText(screen_, key);
        }
        echoes.push_back(echo);
    }
    lineEnd(screen_);
    // The rows the prompt, the echo and any scrolling changed.
    noteChangedRows(cellsBefore);
    return answer;
}

void Console::noteChangedRows(const decltype(Screen::cells)& before) {
    for (int row = 0; row < Screen::rows; ++row) {
        const auto first = static_cast<std::ptrdiff_t>(row * Screen::columns);
        if (!std::equal(before.begin() + first, before.begin() + first + Screen::columns,
                        screen_.cells.begin() + first))
            lineInputRows_ |= 1u << row;
    }
}

bool Console::mouseReset() {
    return backend_.mouseReset();
}
void Console::mouseShow() {
    backend_.mouseShow(true);
}
void Console::mouseHide() {
    backend_.mouseShow(false);
}

} // namespace quibex
