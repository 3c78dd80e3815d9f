// terminal_backend.cpp: the real terminal, through ncursesw. The only file
// of the program that talks to the terminal library.
//
// The 80 x 25 screen model is drawn at the top-left corner; only cells that
// changed since the last present are handed to the library, which sends only
// what differs on the terminal. The console asks first whether input is
// already waiting and presents only when it is not, so keys typed ahead are
// handled before a frame is drawn. An idle editor waits for input without a
// time limit and sleeps in the kernel; the one timed wait is the library's
// Esc delay, and only while an Esc has come. Keys become the program's key texts (see
// terminal_input.h); mouse presses and releases become events of their own.
//
// Leaving the full screen: the destructor ends it normally. If the program
// is killed by SIGINT, SIGTERM or SIGHUP while the full screen is up, a
// handler puts the terminal back and the signal is raised again, so the
// program still ends as the signal demands. The handler does only what is
// safe in a signal handler: it writes a reset text prepared when the full
// screen started (mouse reports off, attributes off, cursor shown, keypad
// mode off, the normal screen back) and restores the terminal settings saved
// before the start with tcsetattr. It does not call into the library, whose
// state may be half-way through an update when the signal comes.
//
// When the terminal goes away while hang-ups are ignored (under nohup, or
// with standard input at its end), reads end at once with nothing; the
// backend then throws TerminalGone, and the program ends as after a
// hang-up.
#include "terminal/terminal_backend.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/keys.h"
#include "console/terminal_input.h"

namespace quibex {
namespace {

constexpr int minimumColumns = 80, minimumRows = 24;
// How long the library waits after an Esc for the rest of a key sequence;
// a lone Esc reaches the program after this. A terminal writes a key's
// whole sequence at once (so does a terminal multiplexer or a remote
// login, a packet a key), so its bytes are there when the Esc is read: a
// millisecond keeps a lone Esc, which starts a search, as quick as any
// other key. A sequence torn apart on the way still does no harm: its
// rest is swallowed as an unknown sequence (see KeyDecoder).
constexpr int escapeDelayMs = 1;
constexpr std::string_view tooSmallNotice =
    "Finestra troppo piccola: servono almeno 80 x 24 caratteri.";
// Mouse reports off, in both the SGR and the older form.
constexpr std::string_view mouseOff = "\033[?1006;1000l";

// What the signal handler needs. It can reach nothing but a file-level
// record, so this is the one such record of the program; it is filled in
// while the full screen starts and emptied when it ends, and only one full
// screen exists at a time.
struct SignalRestore {
    std::array<char, 512> text{};
    std::size_t length = 0;
    termios inputSettings{}, outputSettings{};
    bool haveInput = false, haveOutput = false;
    volatile std::sig_atomic_t active = 0;
    volatile std::sig_atomic_t mouseOn = 0;
};
SignalRestore signalRestore;

constexpr std::array<int, 3> endingSignals = {SIGINT, SIGTERM, SIGHUP};

void writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

extern "C" void restoreAndRaise(int signalNumber) {
    if (signalRestore.active) {
        // CAN first: it cuts off an escape sequence the library may have
        // been half-way through writing.
        writeAll("\x18");
        if (signalRestore.mouseOn) writeAll(mouseOff);
        writeAll({signalRestore.text.data(), signalRestore.length});
        if (signalRestore.haveInput)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &signalRestore.inputSettings);
        if (signalRestore.haveOutput)
            ::tcsetattr(STDOUT_FILENO, TCSANOW, &signalRestore.outputSettings);
        signalRestore.active = 0;
    }
    // The handler was installed to run once; the signal raised again is
    // delivered when the handler returns and ends the program.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Adds a terminal capability to the reset text, without its padding
// delays ("$<5>"), which only slow terminals of long ago needed.
void collectReset(const char* capability) {
    const char* value = tigetstr(capability);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
    auto& r = signalRestore;
    for (std::string_view rest = value; !rest.empty();) {
        if (rest.starts_with("$<")) {
            const auto close = rest.find('>');
            if (close != std::string_view::npos) {
                rest.remove_prefix(close + 1);
                continue;
            }
        }
        if (r.length < r.text.size()) r.text[r.length++] = rest.front();
        rest.remove_prefix(1);
    }
}

void prepareSignalRestore() {
    auto& r = signalRestore;
    r.length = 0;
    collectReset("sgr0");
    collectReset("cnorm");
    collectReset("rmkx");
    collectReset("rmcup");
}

// The program's screen holds Unicode glyphs and needs a UTF-8 terminal.
// The user's locale decides; when it names no UTF-8 character set (an unset
// locale is plain ASCII), the neutral UTF-8 locale is used instead.
void useUtf8Locale() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr &&
                      (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    if (!utf8) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Key sequences that terminals send for the keys the editor uses, in the
// forms a terminal description may not list (tmux sends Home as ESC [ 1 ~
// whatever the description says, rxvt uses ESC [ 7 ~, the normal cursor
// mode sends ESC [ A where the keypad mode sends ESC O A).
void defineAlternateKeys() {
    struct Alternate {
        const char* sequence;
        int code;
    };
    static constexpr Alternate alternates[] = {
        {"\033[1~", KEY_HOME},   {"\033[7~", KEY_HOME},   {"\033[H", KEY_HOME},
        {"\033OH", KEY_HOME},    {"\033[4~", KEY_END},    {"\033[8~", KEY_END},
        {"\033[F", KEY_END},     {"\033OF", KEY_END},     {"\033[A", KEY_UP},
        {"\033OA", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033OB", KEY_DOWN},
        {"\033[C", KEY_RIGHT},   {"\033OC", KEY_RIGHT},   {"\033[D", KEY_LEFT},
        {"\033OD", KEY_LEFT},    {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
        {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},     {"\033OP", KEY_F(1)},
        {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
        {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)},
        {"\033[14~", KEY_F(4)},  {"\033[15~", KEY_F(5)},  {"\033[17~", KEY_F(6)},
        {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},  {"\033[20~", KEY_F(9)},
        {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
        {"\033[[A", KEY_F(1)},   {"\033[[B", KEY_F(2)},   {"\033[[C", KEY_F(3)},
        {"\033[[D", KEY_F(4)},   {"\033[[E", KEY_F(5)},
    };
    for (const auto& [sequence, code] : alternates)
        if (key_defined(sequence) == 0) define_key(sequence, code);
}

// Called when the library's read brought nothing: true when that was not
// the wait running out but the end of the input, a hang-up or a read error.
// The library tells these apart from a timeout by no result of its own; the
// input itself does: readable (or hung up) with no byte waiting.
bool inputGone(int fd) {
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return true;
    if (ready == 0) return false;
    int waiting = 0;
    // A key that came in just after the wait ran out.
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) return false;
    return true;
}

std::vector<KeyEvent> namedKeyEvents(KeyDecoder& decoder, int code) {
    switch (code) {
    case KEY_HOME:
    case KEY_A1:
    case KEY_FIND:
        return decoder.namedKey(NamedKey::home);
    case KEY_UP:
        return decoder.namedKey(NamedKey::up);
    case KEY_PPAGE:
    case KEY_A3:
        return decoder.namedKey(NamedKey::pageUp);
    case KEY_LEFT:
        return decoder.namedKey(NamedKey::left);
    case KEY_RIGHT:
        return decoder.namedKey(NamedKey::right);
    case KEY_END:
    case KEY_C1:
    case KEY_SELECT:
        return decoder.namedKey(NamedKey::end);
    case KEY_DOWN:
        return decoder.namedKey(NamedKey::down);
    case KEY_NPAGE:
    case KEY_C3:
        return decoder.namedKey(NamedKey::pageDown);
    case KEY_IC:
        return decoder.namedKey(NamedKey::insert);
    case KEY_DC:
        return decoder.namedKey(NamedKey::del);
    case KEY_BACKSPACE:
        return decoder.namedKey(NamedKey::backspace);
    case KEY_ENTER:
        return decoder.namedKey(NamedKey::enter);
    case KEY_BTAB:
        return decoder.namedKey(NamedKey::backTab);
    default:
        if (code > KEY_F0 && code <= KEY_F(63))
            return decoder.namedKey(NamedKey::function, code - KEY_F0);
        return decoder.namedKey(NamedKey::other);
    }
}

MouseReport mouseReport(const MEVENT& event) {
    const mmask_t s = event.bstate;
    MouseReport r;
    r.column = event.x;
    r.row = event.y;
    r.leftPressed = (s & BUTTON1_PRESSED) != 0;
    r.leftReleased = (s & BUTTON1_RELEASED) != 0;
    r.leftClicked = (s & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON1_TRIPLE_CLICKED)) != 0;
    r.rightPressed = (s & BUTTON3_PRESSED) != 0;
    r.rightReleased = (s & BUTTON3_RELEASED) != 0;
    r.rightClicked = (s & (BUTTON3_CLICKED | BUTTON3_DOUBLE_CLICKED | BUTTON3_TRIPLE_CLICKED)) != 0;
    // The older report form says "a button went up" without naming it.
    r.releasedUnknown = (s & ~static_cast<mmask_t>(REPORT_MOUSE_POSITION)) == 0;
    return r;
}

class TerminalBackend final : public Backend {
  public:
    TerminalBackend();
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    void present(const Screen& screen) override;
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override;
    bool inputWaiting() override;
    bool takeEscape() override;
    bool mouseReset() override;
    // A terminal has no pointer of the program's own to show or hide.
    void mouseShow(bool) override {}

  private:
    void installSignalHandlers();
    void removeSignalHandlers();
    void startColours();
    void draw(const Screen& screen);
    void drawCell(int row, int column, const Cell& cell);
    void showNotice();
    void readInput(int timeoutMs);

    SCREEN* terminal_ = nullptr;
    std::array<struct sigaction, endingSignals.size()> previousActions_{};
    std::array<bool, endingSignals.size()> handled_{};
    ColourDepth depth_ = ColourDepth::none;
    std::array<attr_t, 32> cellAttributes_{};
    std::array<short, 32> cellPairs_{};

    // The screen as last drawn, so a present draws only the cells that
    // changed and a resize can repaint without the console's help.
    Screen shown_;
    const Screen* source_ = nullptr;
    bool presented_ = false;
    bool cellsValid_ = false; // the terminal shows `shown_` cell for cell
    bool noticeShown_ = false;

    KeyDecoder decoder_;
    MouseTracker mouse_;
    bool mouseEnabled_ = false;
    std::deque<InputEvent> pending_;
    bool lookedInVain_ = false; // inputWaiting found nothing, and nothing was read since
    // Bytes takeEscape read itself and handed back to the library, which
    // has not read them all yet: the input is the library's to read first.
    bool handedBack_ = false;
};

TerminalBackend::TerminalBackend() {
    useUtf8Locale();
    auto& r = signalRestore;
    r.haveInput = ::tcgetattr(STDIN_FILENO, &r.inputSettings) == 0;
    r.haveOutput = ::tcgetattr(STDOUT_FILENO, &r.outputSettings) == 0;
    // Installed before the library starts, so that it keeps its own
    // handlers for these signals out of the way.
    installSignalHandlers();
    terminal_ = newterm(nullptr, stdout, stdin);
    if (terminal_ == nullptr) {
        removeSignalHandlers();
        const char* term = std::getenv("TERM");
        throw std::runtime_error(std::string("Terminale non utilizzabile (TERM=") +
                                 (term != nullptr ? term : "") + ")");
    }
    set_term(terminal_);
    // Raw input: every key, Ctrl+C and Ctrl+S included, reaches the program
    // as a key; the editor is left with its own exit command.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(escapeDelayMs);
    // A frame is drawn only when no input waits (see present), so the
    // library need not look for typed keys half-way through one: each frame
    // goes out whole, in as few writes as its buffer allows.
    typeahead(-1);
    curs_set(1);
    defineAlternateKeys();
    startColours();
    prepareSignalRestore();
    r.active = 1;
}

TerminalBackend::~TerminalBackend() {
    signalRestore.active = 0;
    signalRestore.mouseOn = 0;
    if (mouseEnabled_) mousemask(0, nullptr);
    endwin();
    delscreen(terminal_);
    removeSignalHandlers();
}

void TerminalBackend::installSignalHandlers() {
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        struct sigaction current {};
        sigaction(endingSignals[i], nullptr, &current);
        // A signal the program was started to ignore stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = restoreAndRaise;
        sigemptyset(&action.sa_mask);
        for (int other : endingSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        handled_[i] = sigaction(endingSignals[i], &action, &previousActions_[i]) == 0;
    }
}

void TerminalBackend::removeSignalHandlers() {
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        if (handled_[i]) sigaction(endingSignals[i], &previousActions_[i], nullptr);
    handled_ = {};
}

void TerminalBackend::startColours() {
    if (has_colors() && start_color() == OK) {
        // Pair 0 is the terminal's own colours (empty cells are drawn in it).
        use_default_colors();
        if (COLORS >= 16 && COLOR_PAIRS > colourPairCount)
            depth_ = ColourDepth::sixteen;
        else if (COLORS >= 8 && COLOR_PAIRS > colourPairCount / 2)
            depth_ = ColourDepth::eight;
    }
    for (int bg : {black, lightGrey}) {
        for (int fg = 0; fg < 16; ++fg) {
            const TerminalColours c = terminalColours(fg, bg, depth_);
            if (c.pair > 0) init_pair(c.pair, c.foreground, c.background);
            const std::size_t index = static_cast<std::size_t>(fg + (bg == lightGrey ? 16 : 0));
            cellPairs_[index] = c.pair;
            cellAttributes_[index] =
                (c.bold ? A_BOLD : A_NORMAL) | (c.reverse ? A_REVERSE : A_NORMAL);
        }
    }
}

void TerminalBackend::drawCell(int row, int column, const Cell& cell) {
    const std::size_t index =
        static_cast<std::size_t>((cell.fg & 15) + (cell.bg == lightGrey ? 16 : 0));
    wchar_t text[2] = {static_cast<wchar_t>(cell.glyph), L'\0'};
    // The terminal must give the glyph the cells the screen model gave it;
    // anything else (a control character, a width the terminal's locale
    // sees otherwise) would shift the row.
    const bool fits = wcwidth(text[0]) == cell.width;
    if (!fits) text[0] = L'?';
    // A cell as the screen starts (a blank in light grey on black: what the
    // page leaves right of its text and below it) is the terminal's own
    // empty cell, in its default colours, whatever was drawn there before:
    // so a screen that comes back (after the help, after a dialogue) looks
    // as it did at first, on a light-themed terminal too.
    const bool empty = cell == Cell{};
    cchar_t c;
    setcchar(&c, text, empty ? A_NORMAL : cellAttributes_[index],
             empty ? short{0} : cellPairs_[index], nullptr);
    mvwadd_wch(stdscr, row - 1, column - 1, &c);
    if (!fits && cell.width == 2) {
        text[0] = L' ';
        setcchar(&c, text, cellAttributes_[index], cellPairs_[index], nullptr);
        mvwadd_wch(stdscr, row - 1, column, &c);
    }
}

void TerminalBackend::showNotice() {
    werase(stdscr);
    wattrset(stdscr, A_NORMAL);
    const int width = COLS > 0 ? COLS : 1;
    std::string_view rest = tooSmallNotice;
    // Broken between words where the row is too narrow for the whole notice.
    for (int row = 0; row < LINES && !rest.empty(); ++row) {
        std::size_t length = rest.size();
        std::size_t skip = 0;
        if (length > static_cast<std::size_t>(width)) {
            length = static_cast<std::size_t>(width);
            const auto blank = rest.rfind(' ', length);
            if (blank != std::string_view::npos && blank > 0) {
                length = blank;
                skip = 1;
            }
        }
        mvwaddnstr(stdscr, row, 0, rest.data(), static_cast<int>(length));
        rest.remove_prefix(length + skip);
    }
    wmove(stdscr, 0, 0);
    wrefresh(stdscr);
}

void TerminalBackend::draw(const Screen& screen) {
    if (COLS < minimumColumns || LINES < minimumRows) {
        if (&screen != &shown_) shown_ = screen;
        presented_ = true;
        cellsValid_ = false;
        noticeShown_ = true;
        showNotice();
        return;
    }
    if (noticeShown_) werase(stdscr);
    noticeShown_ = false;
    const int rows = LINES < Screen::rows ? LINES : Screen::rows;
    for (int row = 1; row <= rows; ++row)
        for (int column = 1; column <= Screen::columns; ++column) {
            const Cell& cell = screen.at(row, column);
            if (cellsValid_ && cell == shown_.at(row, column)) continue;
            // The cell a wide glyph covers is drawn with that glyph.
            if (cell.width == 0) {
                if (column > 1 && screen.at(row, column - 1).width == 2)
                    drawCell(row, column - 1, screen.at(row, column - 1));
                continue;
            }
            drawCell(row, column, cell);
        }
    if (&screen != &shown_) shown_ = screen;
    presented_ = true;
    cellsValid_ = true;
    const int cursorRow =
        screen.cursorRow < 1 ? 1 : (screen.cursorRow > rows ? rows : screen.cursorRow);
    const int cursorColumn =
        screen.cursorColumn < 1
            ? 1
            : (screen.cursorColumn > Screen::columns ? Screen::columns : screen.cursorColumn);
    wmove(stdscr, cursorRow - 1, cursorColumn - 1);
    wrefresh(stdscr);
}

void TerminalBackend::present(const Screen& screen) {
    if (presented_ && &screen == source_ && screen.generation == shown_.generation &&
        (cellsValid_ || noticeShown_))
        return;
    source_ = &screen;
    draw(screen);
}

void TerminalBackend::readInput(int timeoutMs) {
    wtimeout(stdscr, timeoutMs);
    wint_t c = 0;
    const int result = wget_wch(stdscr, &c);
    auto queueKeys = [this](std::vector<KeyEvent> keys) {
        for (auto& key : keys)
            pending_.push_back(std::move(key));
    };
    if (result == ERR) {
        handedBack_ = false;
        // Without this the editor would take the end of its input for one
        // timeout after another and spin for ever.
        if (inputGone(STDIN_FILENO)) throw TerminalGone();
        // Nothing followed a held-back Esc: it was a lone Esc.
        queueKeys(decoder_.idle());
        return;
    }
    if (result == OK) {
        queueKeys(decoder_.character(static_cast<char32_t>(c)));
        return;
    }
    if (c == KEY_RESIZE) {
        queueKeys(decoder_.idle());
        cellsValid_ = false;
        clearok(curscr, TRUE);
        if (presented_) draw(shown_);
        pending_.push_back(ResizeEvent{});
        return;
    }
    if (c == KEY_MOUSE) {
        // A mouse report that a taken Esc began stopped a scan: no click.
        const bool taken = decoder_.libraryKeyTaken();
        queueKeys(decoder_.namedKey(NamedKey::other));
        MEVENT event{};
        if (getmouse(&event) != OK || taken) return;
        for (const MouseEvent& m : mouse_.report(mouseReport(event)))
            pending_.push_back(m);
        return;
    }
    queueKeys(namedKeyEvents(decoder_, static_cast<int>(c)));
}

bool TerminalBackend::inputWaiting() {
    if (pending_.empty()) readInput(0);
    // A poll that follows at once and would not wait need not look again.
    lookedInVain_ = pending_.empty();
    return !lookedInVain_;
}

std::optional<InputEvent> TerminalBackend::nextEvent(std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const bool unlimited = wait < std::chrono::milliseconds{0};
    const auto deadline = Clock::now() + (unlimited ? std::chrono::milliseconds{0} : wait);
    bool looked = false;
    if (std::exchange(lookedInVain_, false) && wait == std::chrono::milliseconds{0} &&
        pending_.empty() && !decoder_.holding())
        return std::nullopt;
    for (;;) {
        if (!pending_.empty()) {
            InputEvent event = std::move(pending_.front());
            pending_.pop_front();
            return event;
        }
        // A held-back Esc only looks at what is already there: the library
        // has waited its Esc delay before handing the Esc over.
        if (decoder_.holding()) {
            readInput(0);
            continue;
        }
        if (unlimited) {
            // Without a timeout the library's read sleeps until a byte
            // comes (or a resize interrupts it).
            readInput(-1);
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        if (looked && timeoutMs == 0) return std::nullopt;
        readInput(timeoutMs);
        looked = true;
    }
}

// The library would wait its Esc delay to tell a lone Esc from the start of
// a key, so while the library holds nothing back the bytes that have come
// are read here, and an Esc among them is handed back to the library with
// what follows it, to be decoded as usual; the decoder then drops the key
// the Esc begins. The bytes before the Esc are keys typed during the scan,
// dropped.
bool TerminalBackend::takeEscape() {
    // What is read or handed back here is new input for the next poll.
    lookedInVain_ = false;
    for (;;) {
        while (!pending_.empty()) {
            InputEvent event = std::move(pending_.front());
            pending_.pop_front();
            if (const auto* key = std::get_if<KeyEvent>(&event); key && key->key == keys::escape)
                return true;
        }
        if (decoder_.holdingEscape()) {
            decoder_.takeEscape();
            return true;
        }
        // The rest of a sequence, or bytes handed back: the library reads
        // them, without waiting.
        if (!decoder_.holding() && !handedBack_) break;
        readInput(0);
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return false;
    // Few enough that the library's queue takes all of them back.
    std::array<unsigned char, 64> bytes{};
    const ssize_t count = ::read(STDIN_FILENO, bytes.data(), bytes.size());
    if (count <= 0) return false;
    const auto end = bytes.begin() + count;
    const auto escape = std::find(bytes.begin(), end, static_cast<unsigned char>(27));
    if (escape == end) return false;
    for (auto at = end; at != escape;)
        ungetch(*--at);
    handedBack_ = true;
    decoder_.takeEscape();
    return true;
}

bool TerminalBackend::mouseReset() {
    const mmask_t wanted = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON3_PRESSED | BUTTON3_RELEASED;
    // Presses and releases come one by one; the library must not wait to
    // merge them into clicks.
    mouseinterval(0);
    const mmask_t got = mousemask(wanted, nullptr);
    mouseEnabled_ = (got & wanted) != 0 && has_mouse();
    if (!mouseEnabled_) mousemask(0, nullptr);
    signalRestore.mouseOn = mouseEnabled_ ? 1 : 0;
    return mouseEnabled_;
}

} // namespace

std::unique_ptr<Backend> makeTerminalBackend() {
    return std::make_unique<TerminalBackend>();
}

} // namespace quibex
