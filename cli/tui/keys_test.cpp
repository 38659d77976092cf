/*
 * Drives handle_terminal_event with key, paste and resize events against an App holding two peers
 * and an "everyone" conversation, with a FakeEngine standing in for every effect. The fake records
 * each request, counts suspends, reports as existing only the paths in its files list, and replies
 * through its swappable answer function, so a test can make a send fail or return a link, a peer
 * or a config. Each test sets App fields directly, sends events, then checks the input line,
 * cursor, status, overlay, quit and the recorded requests.
 */
#include "cli/tui/keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tui/test_app.h"
#include "core/platform/scoped_env.h"

namespace vq::tui {
namespace {

using term::Key;
using term::KeyCode;
using term::Modifiers;
using testing::FakeEngine;
using testing::peer;

// A bare key with default kind and modifiers; ch fills in the character, ctrl adds Control and
// ch_of_kind picks press, repeat or release.
Key key(KeyCode code) { return Key{.code = code}; }
Key ch(char32_t c, Modifiers mods = {}) {
  Key k = key(KeyCode::kChar);
  k.ch = c;
  k.mods = mods;
  return k;
}
Key ctrl(char32_t c) { return ch(c, Modifiers{.control = true}); }
Key ch_of_kind(char32_t c, term::KeyKind kind) {
  Key k = ch(c);
  k.kind = kind;
  return k;
}

class Keys : public ::testing::Test {
 protected:
  Keys() {
    app_.peers = {peer("ann-id", "Ann"), peer("bob-id", "Bob", false)};
    app_.conversations["everyone"] = {};
  }

  // Runs the handler's coroutine to completion, so every request and state change of one event is
  // done before the next line checks it.
  void send(term::Event e) { testing::run(handle_terminal_event(app_, std::move(e), effects_)); }
  void type(std::string_view text) {
    // The cast through unsigned char keeps bytes above 0x7F from turning into negative code
    // points; each byte becomes one character.
    for (char c : text) send(ch(static_cast<unsigned char>(c)));
  }
  // The cursor is put at the start to show that Enter takes the whole line, not only the part
  // before the cursor.
  void enter_line(std::string_view line) {
    app_.input = std::string(line);
    app_.cursor = 0;
    send(key(KeyCode::kEnter));
  }
  // An empty string stands for no status at all.
  std::string status() const { return app_.status ? app_.status->text : ""; }
  // Needs at least one recorded request.
  const api::Request& last() const { return engine_.requests.back(); }
  template <class T>
  const T& last_as() const {
    // std::get throws when the last request is of another kind, which fails the test.
    return std::get<T>(last().value);
  }

  App app_;
  FakeEngine engine_;
  // Members initialise in declaration order, so engine_ exists before its effects are taken.
  Effects effects_ = engine_.effects();
};

TEST_F(Keys, EditsByCharactersNotBytes) {
  // U+00E9 is two UTF-8 bytes yet one character, so after é and a the cursor is 2, and Left then
  // Backspace removes the whole é.
  send(ch(0xE9));  // é, two bytes
  send(ch('a'));
  EXPECT_EQ(app_.input,
            "\xC3\xA9"
            "a");
  EXPECT_EQ(app_.cursor, 2u);
  send(key(KeyCode::kLeft));
  send(key(KeyCode::kBackspace));
  EXPECT_EQ(app_.input, "a");
  EXPECT_EQ(app_.cursor, 0u);
  send(key(KeyCode::kBackspace));  // at the start: nothing
  send(key(KeyCode::kEnd));
  send(key(KeyCode::kDelete));  // at the end: nothing
  EXPECT_EQ(app_.input, "a");
  send(key(KeyCode::kHome));
  // U+4E16 is three bytes; typed at Home it goes before the a.
  send(ch(0x4E16, Modifiers{.alt = true}));  // Alt does not matter
  EXPECT_EQ(app_.input,
            "\xE4\xB8\x96"
            "a");
  send(key(KeyCode::kDelete));
  EXPECT_EQ(app_.input, "\xE4\xB8\x96");
  // Two Rights from 0 on a one-character line stop at 1, the end.
  send(key(KeyCode::kRight));
  send(key(KeyCode::kRight));
  EXPECT_EQ(app_.cursor, 1u);
  // A release types nothing and a repeat types like a press, so only y is added.
  send(ch_of_kind('x', term::KeyKind::kRelease));
  send(ch_of_kind('y', term::KeyKind::kRepeat));
  EXPECT_EQ(app_.input, "\xE4\xB8\x96y");
  // Insert, F5, the null key and Ctrl+W have no action and leave the line as it was.
  send(key(KeyCode::kInsert));
  Key f5 = key(KeyCode::kFunction);
  f5.function = 5;
  send(f5);
  send(key(KeyCode::kNull));
  send(ctrl('w'));
  EXPECT_EQ(app_.input, "\xE4\xB8\x96y");
  EXPECT_TRUE(engine_.requests.empty());
}

TEST_F(Keys, PagesByTheHistoryHeight) {
  struct Case {
    std::size_t height;
    std::size_t scroll;
    KeyCode key;
    std::size_t want;
  };
  // A page is the height less 2, at least 1: height 10 moves 8, height 2 and height 1 move 1 (5
  // becomes 6), and PageDown stops at 0 (3 less 8), while 20 less 8 is 12.
  const Case cases[] = {
      {10, 0, KeyCode::kPageUp, 8},   {2, 0, KeyCode::kPageUp, 1},      {1, 5, KeyCode::kPageUp, 6},
      {10, 3, KeyCode::kPageDown, 0}, {10, 20, KeyCode::kPageDown, 12},
  };
  for (const Case& c : cases) {
    app_.view_height = c.height;
    app_.scroll = c.scroll;
    send(key(c.key));
    EXPECT_EQ(app_.scroll, c.want) << c.height << " " << c.scroll;
  }
}

TEST_F(Keys, ControlKeysQuitAndClear) {
  app_.input = "draft";
  app_.cursor = 5;
  app_.attachments = {"/tmp/a"};
  send(ctrl('d'));
  EXPECT_FALSE(app_.quit) << "Ctrl+D with text does nothing";
  send(ctrl('u'));
  EXPECT_EQ(app_.input, "");
  EXPECT_EQ(app_.cursor, 0u);
  EXPECT_EQ(app_.attachments.size(), 1u) << "Ctrl+U keeps the attachments";
  app_.input = "x";
  send(key(KeyCode::kEscape));
  EXPECT_EQ(app_.input, "");
  EXPECT_TRUE(app_.attachments.empty());
  send(ctrl('z'));
  EXPECT_EQ(engine_.suspends, 1);
  // With the line now empty Ctrl+D quits; an empty quit text means a plain exit, where run_tui
  // writes a non-empty one as an error.
  send(ctrl('d'));
  EXPECT_EQ(app_.quit, "");
  // Cleared so Ctrl+C is seen to quit by itself.
  app_.quit.reset();
  send(ctrl('c'));
  EXPECT_EQ(app_.quit, "");
}

TEST_F(Keys, UpDownTabAndBackTabSwitchConversations) {
  engine_.answer = [](const api::Request&) {
    return Result<api::Reply>(api::Reply{api::Reply::History{}});
  };
  // From everyone Down goes to Ann, then Bob, then wraps back to everyone; Up and BackTab walk the
  // same order backwards.
  send(key(KeyCode::kDown));
  EXPECT_EQ(app_.current, "ann-id");
  send(key(KeyCode::kTab));
  EXPECT_EQ(app_.current, "bob-id");
  send(key(KeyCode::kDown));
  EXPECT_EQ(app_.current, "everyone");
  send(key(KeyCode::kUp));
  EXPECT_EQ(app_.current, "bob-id");
  send(key(KeyCode::kBackTab));
  EXPECT_EQ(app_.current, "ann-id");
  // Ann and Bob are each opened once and asked for once; everyone already has an entry, and going
  // back to a conversation asks again for nothing.
  EXPECT_EQ(engine_.types(), (std::vector<std::string>{"history", "history"}))
      << "each conversation's history is asked for once";
}

TEST_F(Keys, EnterSendsTheLineTrimmedAtItsEndOnly) {
  enter_line("  hi there  ");
  // Only the trailing spaces are cut; the leading two stay in the message.
  EXPECT_EQ(last_as<api::Request::SendMessage>().text, "  hi there");
  EXPECT_EQ(last_as<api::Request::SendMessage>().conv, "everyone");
  EXPECT_EQ(app_.input, "");
  const std::size_t sent = engine_.requests.size();
  // A line of spaces and a tab is blank: nothing is sent, yet the line is still cleared.
  enter_line(" \t ");
  EXPECT_EQ(engine_.requests.size(), sent) << "a blank line sends nothing";
  EXPECT_EQ(app_.input, "");
}

TEST_F(Keys, AFailedMessageComesBackIntoTheLine) {
  app_.scroll = 4;
  engine_.answer = [](const api::Request&) {
    return Result<api::Reply>(Status::error("Ann is not reachable right now"));
  };
  enter_line("h\xC3\xA9llo ");
  EXPECT_EQ(app_.input, "h\xC3\xA9llo ");
  // The failed text comes back untrimmed and the cursor goes to its end counted in characters:
  // "héllo " is 7 bytes but 6 characters.
  EXPECT_EQ(app_.cursor, 6u);
  EXPECT_EQ(status(), "Ann is not reachable right now");
  EXPECT_EQ(app_.scroll, 4u);
  engine_.answer = [](const api::Request&) { return Result<api::Reply>(api::Reply{}); };
  enter_line("again");
  // A failed send keeps the scroll at 4; a sent one jumps back to the newest, 0.
  EXPECT_EQ(app_.scroll, 0u);
}

// In a folder holding hello/, typing hello is chat: only a line written as a drop writes its
// paths sends files.
TEST_F(Keys, ATypedLineIsSentAsFilesOnlyInTheFormsOfADrop) {
  app_.current = "ann-id";
  // HOME is set so that ~/ expands to /home/u.
  platform::ScopedEnv home("HOME", "/home/u");
  engine_.files = {"hello",     "a.txt",  "./a.txt",      "my file.txt",
                   "notes.txt", "/tmp/x", "/home/u/n.txt"};
  // Bare names are chat even when they exist, and so is a line mixing the drop form ./a.txt with
  // the bare hello.
  for (const char* line : {"hello", " notes.txt ", "a.txt notes.txt", "./a.txt hello"}) {
    enter_line(line);
    ASSERT_EQ(testing::type_of(last()), "send_message") << line;
  }
  EXPECT_EQ(engine_.types().size(), 4u);

  const std::string cwd = std::filesystem::current_path().string();
  // ./ paths are made absolute against the current folder, and the quotes of 'my file.txt' are
  // taken off.
  enter_line("./a.txt 'my file.txt'");
  EXPECT_EQ(last_as<api::Request::SendFiles>().paths,
            (std::vector<std::string>{cwd + "/a.txt", cwd + "/my file.txt"}));
  EXPECT_EQ(last_as<api::Request::SendFiles>().peer, "ann-id");
  // Starting with ~ keeps it from being a command; the quoted and bare /tmp/x both stay, so
  // duplicates are sent twice.
  enter_line("~/n.txt '/tmp/x' /tmp/x");  // a line that begins with "/" is a command
  EXPECT_EQ(last_as<api::Request::SendFiles>().paths,
            (std::vector<std::string>{"/home/u/n.txt", "/tmp/x", "/tmp/x"}));

  enter_line("./a.txt ./missing.txt");  // one is missing: a message
  EXPECT_EQ(last_as<api::Request::SendMessage>().text, "./a.txt ./missing.txt");

  app_.input.clear();
  app_.cursor = 0;
  // A pasted path is kept as written, not made absolute, and nothing is sent until Enter.
  send(term::Paste{"a.txt"});  // a paste is a drop, and waits for Enter
  EXPECT_EQ(app_.attachments, std::vector<std::string>{"a.txt"});
}

TEST_F(Keys, ADotOrDotDotIsNeverTakenAsAFolderToSend) {
  app_.current = "ann-id";
  // The fake reports every one of these as existing, so only the dot rule can make them chat.
  engine_.files = {".", "..", "./..", "a"};
  for (const char* line : {".", "..", "./..", "../", "a ."}) {
    enter_line(line);
    EXPECT_EQ(testing::type_of(last()), "send_message") << line;
  }
  // The pasted dot is not attached but typed into the line.
  send(term::Paste{"."});
  EXPECT_TRUE(app_.attachments.empty());
  EXPECT_EQ(app_.input, ".");
}

TEST_F(Keys, AttachmentsGoToADeviceWithTheTypedText) {
  app_.attachments = {"/tmp/a.txt"};
  // With everyone selected the text goes out as a message and the attachment is kept for later.
  enter_line("look");
  EXPECT_EQ(status(), "Files go to one device: pick it on the left first.");
  EXPECT_EQ(app_.attachments, std::vector<std::string>{"/tmp/a.txt"});
  EXPECT_EQ(engine_.types(), std::vector<std::string>{"send_message"});

  app_.current = "ann-id";
  app_.attachments = {"/tmp/c", "/tmp/a", "/tmp/b"};
  // Only a file send fails here, so the status shows the file error.
  engine_.answer = [](const api::Request& r) {
    if (std::holds_alternative<api::Request::SendFiles>(r.value)) {
      return Result<api::Reply>(Status::error("You blocked Ann. Unblock it to send files."));
    }
    return Result<api::Reply>(api::Reply{});
  };
  // An empty line with attachments sends them in the order attached, not sorted.
  enter_line("");
  EXPECT_EQ(last_as<api::Request::SendFiles>().paths,
            (std::vector<std::string>{"/tmp/c", "/tmp/a", "/tmp/b"}));
  EXPECT_TRUE(app_.attachments.empty()) << "taken, whatever the outcome";
  EXPECT_EQ(status(), "You blocked Ann. Unblock it to send files.");
}

TEST_F(Keys, PastesAttachPathsOrAreTyped) {
  engine_.files = {"/tmp/a b.txt", "/tmp/c"};
  // One quoted path with a space and one bare path, plus a trailing CR LF, attach as two items.
  send(term::Paste{"'/tmp/a b.txt' /tmp/c\r\n"});
  EXPECT_EQ(app_.attachments, (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c"}));
  EXPECT_EQ(status(), "Attached 2 item(s) — press Enter to send, Esc to remove");
  send(term::Paste{"file:///tmp/c"});
  EXPECT_EQ(app_.attachments.size(), 3u);
  send(term::Paste{"file:///tmp/gone"});  // a listed address must exist too
  EXPECT_EQ(app_.attachments.size(), 3u);
  EXPECT_EQ(app_.input, "file:///tmp/gone");

  app_.input = "<>";
  app_.cursor = 1;
  // CR LF becomes LF while a lone CR stays; the 14 pasted characters go in at 1, so the cursor
  // ends at 15.
  send(term::Paste{"one\r\ntwo\rthree\n"});
  EXPECT_EQ(app_.input, "<one\ntwo\rthree\n>");
  EXPECT_EQ(app_.cursor, 15u);
}

TEST_F(Keys, AnOpenOverlayTakesOnlyAPressThatClosesIt) {
  app_.overlay = HelpOverlay{};
  app_.input = "typed";
  // The paste is dropped and the resize and the release change nothing; only the Enter press
  // closes the overlay, without sending the line.
  send(term::Paste{"lost"});
  send(term::Resize{});
  Key release = key(KeyCode::kEnter);
  release.kind = term::KeyKind::kRelease;
  send(release);
  EXPECT_TRUE(app_.overlay);
  send(key(KeyCode::kEnter));
  EXPECT_FALSE(app_.overlay);
  EXPECT_EQ(app_.input, "typed");
  EXPECT_TRUE(engine_.requests.empty());
}

TEST_F(Keys, CommandsReportOnTheStatusLine) {
  struct Case {
    std::string line;
    std::string status;
  };
  const Case cases[] = {
      {"/name", "unknown command /name — try /help"},
      {"/name   ", "unknown command /name — try /help"},
      {"/Help", "unknown command /Help — try /help"},
      {"/", "unknown command / — try /help"},
      {"/tech  ", "unknown command /tech — try /help"},
      {"/nope x", "unknown command /nope — try /help"},
      {"/send", "usage: /send <path>…"},
      {"/files  ", "usage: /send <path>…"},
      {"/send /tmp/missing", "not found: /tmp/missing"},
      {"/accept", "No pending offers."},
      {"/decline", "No pending offers."},
      {"/cancel", "No transfer to cancel here."},
  };
  for (const Case& c : cases) {
    app_.status.reset();
    enter_line(c.line);
    EXPECT_EQ(status(), c.status) << c.line;
  }
  // None of these reaches the engine or attaches anything.
  EXPECT_TRUE(engine_.requests.empty());
  EXPECT_TRUE(app_.attachments.empty());
}

TEST_F(Keys, CommandsThatOpenOverlaysOrQuit) {
  enter_line("/?");
  EXPECT_TRUE(std::holds_alternative<HelpOverlay>(*app_.overlay));
  app_.overlay.reset();
  // Spaces round a command are ignored.
  enter_line("  /peers  ");
  EXPECT_TRUE(std::holds_alternative<PeersOverlay>(*app_.overlay));
  app_.overlay.reset();
  engine_.answer = [](const api::Request&) {
    return Result<api::Reply>(api::Reply{api::Reply::Link{"parcelwick://add?id=x&p=1&h=h&n=n"}});
  };
  // The link comes from the engine and the overlay also carries a drawn code of it; an error
  // leaves no overlay and shows the error.
  enter_line("/qr");
  ASSERT_TRUE(app_.overlay);
  const auto& qr = std::get<QrOverlay>(*app_.overlay);
  EXPECT_EQ(qr.link, "parcelwick://add?id=x&p=1&h=h&n=n");
  EXPECT_FALSE(qr.code.empty());
  app_.overlay.reset();
  engine_.answer = [](const api::Request&) { return Result<api::Reply>(Status::error("no link")); };
  enter_line("/qr");
  EXPECT_FALSE(app_.overlay);
  EXPECT_EQ(status(), "no link");
  // Words after a quit command are ignored.
  for (const char* line : {"/q", "/quit", "/exit now"}) {
    app_.quit.reset();
    enter_line(line);
    EXPECT_EQ(app_.quit, "") << line;
  }
}

TEST_F(Keys, AddChoosesByTheLinkPrefixAndReportsTheReply) {
  // A spec without the link prefix is added as an address; a reply without a peer gives the
  // connecting status, one with a peer names it.
  enter_line("/add 10.0.0.9:47821");
  EXPECT_EQ(last_as<api::Request::AddPeer>().spec, "10.0.0.9:47821");
  EXPECT_EQ(status(), "Added 10.0.0.9:47821; connecting…");
  engine_.answer = [](const api::Request&) {
    return Result<api::Reply>(api::Reply{api::Reply::Peer{peer("c", "Carol")}});
  };
  enter_line("/add parcelwick://add?id=c");
  EXPECT_EQ(last_as<api::Request::AddFromLink>().link, "parcelwick://add?id=c");
  EXPECT_EQ(status(), "Connected to Carol");
  // The prefix with a capital letter is not a link, so it is sent as an address.
  enter_line("/add Parcelwick://add?id=c");  // the prefix is compared with its case
  EXPECT_EQ(last_as<api::Request::AddPeer>().spec, "Parcelwick://add?id=c");
  engine_.answer = [](const api::Request&) { return Result<api::Reply>(Status::error("bad")); };
  enter_line("/add x");
  EXPECT_EQ(status(), "bad");
}

TEST_F(Keys, SettingsCommandsSendOnePatchEach) {
  // The name loses its outer spaces and keeps the inner ones and the apostrophe.
  enter_line("/name  Ann's laptop ");
  EXPECT_EQ(last_as<api::Request::UpdateConfig>().patch.display_name, "Ann's laptop");
  EXPECT_EQ(status(), "Name changed");
  enter_line("/tech ann_pc");
  EXPECT_EQ(last_as<api::Request::UpdateConfig>().patch.technical_name, "ann_pc");
  EXPECT_EQ(status(), "Technical name changed");
  // The folder is resolved against the current folder and dl/.. falls away.
  enter_line("/downloads dl/../in");
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(last_as<api::Request::UpdateConfig>().patch.download_dir, cwd + "/in");
  EXPECT_EQ(status(), "Download folder changed");
  struct Case {
    std::string line;
    bool on;
  };
  // Only no, off and false turn it off, in any letter case: asking for the safer setting
  // never gives the other one.
  const Case cases[] = {
      {"/autoaccept", true},         {"/autoaccept on", true},     {"/autoaccept off", false},
      {"/autoaccept no", false},     {"/autoaccept false", false}, {"/autoaccept OFF", false},
      {"/autoaccept Off", false},    {"/autoaccept nO", false},    {"/autoaccept FALSE", false},
      {"/autoaccept offline", true}, {"/autoaccept 0", true},      {"/autoaccept ON", true}};
  for (const Case& c : cases) {
    enter_line(c.line);
    const api::ConfigPatch& patch = last_as<api::Request::UpdateConfig>().patch;
    EXPECT_EQ(patch.auto_accept, c.on) << c.line;
    // The patch must equal one that sets auto_accept and nothing else.
    api::ConfigPatch only;
    only.auto_accept = c.on;
    EXPECT_EQ(patch, only) << "one key only";
    EXPECT_EQ(status(),
              c.on ? "Files are accepted automatically" : "You'll be asked before each transfer");
  }
  engine_.answer = [](const api::Request&) {
    // A config reply that says so adds the restart note to the status.
    return Result<api::Reply>(api::Reply{api::Reply::Config{true}});
  };
  enter_line("/name X");
  EXPECT_EQ(status(), "Name changed (takes effect after a restart)");
  engine_.answer = [](const api::Request&) {
    return Result<api::Reply>(Status::error("Display name is too long (max 48 characters)."));
  };
  enter_line("/name X");
  EXPECT_EQ(status(), "Display name is too long (max 48 characters).");
}

TEST_F(Keys, SendCommandAttachesWordsOrADroppedText) {
  app_.current = "ann-id";
  engine_.files = {"/tmp/my file", "/tmp/a", "/tmp/b"};
  // Each word is a path, bare or quoted.
  enter_line("/send /tmp/a '/tmp/my file'");
  EXPECT_EQ(last_as<api::Request::SendFiles>().paths,
            (std::vector<std::string>{"/tmp/a", "/tmp/my file"}));
  // Split at the space the words do not both exist, so the whole text is tried as one path and
  // does.
  enter_line("/files /tmp/my file");  // the words fail, the whole text exists
  EXPECT_EQ(last_as<api::Request::SendFiles>().paths, std::vector<std::string>{"/tmp/my file"});
  app_.attachments = {"/tmp/b"};
  // Files already attached go first, before the command's paths.
  enter_line("/send /tmp/a");
  EXPECT_EQ(last_as<api::Request::SendFiles>().paths,
            (std::vector<std::string>{"/tmp/b", "/tmp/a"}));
  // The missing path stops the whole send; nothing is left attached.
  enter_line("/send /tmp/a /tmp/nope");
  EXPECT_EQ(status(), "not found: /tmp/nope");
  EXPECT_TRUE(app_.attachments.empty());
}

TEST_F(Keys, OffersAndCancelAnswerTheRightOne) {
  app_.offers.resize(2);
  app_.offers[0].tid = "t1";
  app_.offers[1].tid = "t2";
  // Both answers go to the first offer, t1.
  enter_line("/accept");
  EXPECT_EQ(last_as<api::Request::RespondOffer>(), (api::Request::RespondOffer{"t1", true}));
  EXPECT_EQ(app_.offers.size(), 2u) << "the offer stays until it is closed";
  enter_line("/decline");
  EXPECT_EQ(last_as<api::Request::RespondOffer>(), (api::Request::RespondOffer{"t1", false}));

  app_.current = "ann-id";
  auto add = [&](std::string tid, std::string peer_id, std::int64_t started_at) {
    api::TransferSnapshot& t = app_.transfers[tid];
    t.tid = tid;
    t.peer_id = std::move(peer_id);
    t.started_at = started_at;
  };
  add("old", "ann-id", 5);
  add("new", "ann-id", 9);
  add("bob", "bob-id", 99);
  // Cancel picks the current peer's transfer that started last: new at 9 over old at 5, while
  // Bob's at 99 is another peer's.
  enter_line("/cancel");
  EXPECT_EQ(last_as<api::Request::CancelTransfer>().tid, "new");
}

}  // namespace
}  // namespace vq::tui
