// Attachments: one download for many callers, cancellation only by the last caller, fetching
// ahead, and the file rules for names and contents that come from mail.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <fstream>

#include "app/model/messages/attachment_ops.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/sample/sample_data.hpp"
#include "core/sync/attachment_files.hpp"

namespace kestovar::testing {
namespace attachment_ops_test {

namespace fs = std::filesystem;
using quenvale::Attachment;

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}
// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The engine's cache: a download waits on a service thread until the test lets it end. Files
/// are named as the engine names them, by the stored name cleaned again.
class HeldSource : public AttachmentSource {
 public:
  explicit HeldSource(fs::path folder) : folder_(std::move(folder)) {}
  // Remembers the name as well, because `download` gets only the id and needs the name to build
  // the path. It has to be called before `download` for the same attachment, and the attachment
  // must have an id.
  std::optional<fs::path> downloaded(const Attachment& attachment) override {
    names[*attachment.id] = attachment.filename;
    auto file = fileOf(*attachment.id);
    return fs::exists(file) ? std::optional(file) : std::nullopt;
  }
  // The timer never expires by itself, so it serves as a gate: the wait ends when `finish` cancels
  // the timer or when the caller cancels the coroutine. Both arrive as the same error, which is
  // swallowed, and `finished` then tells them apart. An id finished beforehand skips the wait.
  asio::awaitable<fs::path> download(std::int64_t id, std::function<void(double)> progress) override {
    ++started;
    auto timer = std::make_shared<asio::steady_timer>(service.io, asio::steady_timer::time_point::max());
    timers[id] = timer;
    if (progress) progress(0.5);
    std::error_code error;
    if (!finished.contains(id)) co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (!finished.contains(id)) {
      ++cancelled;
      throw std::system_error(asio::error::operation_aborted);
    }
    // Checked after the gate, so an id in `failing` must also be finished before its failure comes
    // out.
    if (failing.contains(id)) throw std::runtime_error("The server is gone");
    auto file = fileOf(id);
    fs::create_directories(file.parent_path());
    // Without set contents the file holds its id, such as "data 10" for id 10, which lets a test
    // tell which attachment ended up in which file.
    writeFile(file, contents.contains(id) ? contents[id] : "data " + std::to_string(id));
    co_return file;
  }
  // Each id has a folder of its own, so two attachments with the same name do not overwrite each
  // other.
  fs::path fileOf(std::int64_t id) {
    return folder_ / std::to_string(id) / quenvale::AttachmentFiles::fileName(names[id]);
  }
  /// Ends the download of `id`. The downloads run on the test's (main) thread; only their
  /// timers wait on the service thread.
  void finish(std::int64_t id) {
    // Recorded before the timer is cancelled, or the woken download would take this for a
    // cancellation. Looking up an id with no download yet leaves a null entry in `timers`, so do
    // not finish an id that a test later expects to be absent there.
    finished.insert(id);
    if (auto timer = timers[id]) asio::post(service.io, [timer] { timer->cancel(); });
  }

  ServiceThread service;
  std::map<std::int64_t, std::shared_ptr<asio::steady_timer>> timers;
  std::set<std::int64_t> finished, failing;
  std::map<std::int64_t, std::string> contents, names;
  std::atomic<int> started{0}, cancelled{0};

 private:
  fs::path folder_;
};

// Answers at once with what the test has set; an empty optional means that nothing was chosen. The
// recorded messages show whether a panel was asked for at all.
class Chooser : public FileChooser {
 public:
  asio::awaitable<std::optional<SaveChoice>> chooseSaveFile(std::string proposedName) override {
    proposed.push_back(proposedName);
    co_return saveTo;
  }
  asio::awaitable<std::optional<fs::path>> chooseFolder(std::string message, std::optional<fs::path>) override {
    messages.push_back(message);
    co_return folder;
  }
  std::optional<SaveChoice> saveTo;
  std::optional<fs::path> folder;
  std::vector<std::string> proposed, messages;
};

class RecordingLauncher : public Launcher {
 public:
  // The file is recorded even when `handled` is false, so `opened` counts attempts and not
  // successes.
  bool openFile(const fs::path& file) override {
    opened.push_back(file);
    return handled;
  }
  bool openLink(const std::string&) override { return true; }
  void showInFolder(const fs::path& file) override { shown.push_back(file); }
  std::vector<fs::path> opened, shown;
  bool handled = true;  // whether the desktop has a program for the files
};

class AttachmentOpsTest : public ModelTest {
 protected:
  AttachmentOpsTest() {
    fs::create_directories(cache.path);
    fs::create_directories(target.path);
    // Called for its effect, before `model_` is handed on in the next line.
    model();
    ops = AttachmentOps::make(model_, source, chooser, launcher);
  }
  // The default size of 100 bytes is small enough to be fetched ahead. All attachments made here
  // belong to message 1 unless a test changes that.
  Attachment attachment(std::int64_t id, std::string name, std::int64_t size = 100, bool isInline = false) {
    Attachment a;
    a.id = id;
    a.messageId = 1;
    a.filename = std::move(name);
    a.size = size;
    a.isInline = isInline;
    return a;
  }
  /// Starts a download as a caller whose task can be cancelled; `result` gets the outcome.
  struct Caller {
    asio::cancellation_signal cancel;
    bool done = false;
    std::optional<fs::path> file;
    std::exception_ptr failure;
  };
  // The completion handler keeps a reference to `caller`, and the slot belongs to its signal, so a
  // `Caller` must stay alive until `done` is set.
  void start(Caller& caller, Attachment a) {
    asio::co_spawn(asio::any_io_executor(model().executor()), ops->downloadAttachment(std::move(a)),
                   asio::bind_cancellation_slot(caller.cancel.slot(), [&caller](std::exception_ptr e, fs::path file) {
                     caller.done = true;
                     caller.failure = e;
                     if (!e) caller.file = file;
                   }));
  }
  // A failing task rethrows from the completion handler and leaves `done` false, so an unexpected
  // exception is not mistaken for a finished task.
  void run(asio::awaitable<void> task) {
    bool done = false;
    asio::co_spawn(asio::any_io_executor(model().executor()), std::move(task), [&](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      done = true;
    });
    runUntil([&] { return done; });
  }

  // `source` takes the path of `cache` in its initializer, so the folders have to be declared
  // first.
  TemporaryFolder cache, target;
  std::shared_ptr<HeldSource> source = std::make_shared<HeldSource>(cache.path);
  std::shared_ptr<Chooser> chooser = std::make_shared<Chooser>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::shared_ptr<AttachmentOps> ops;
};

TEST_F(AttachmentOpsTest, TwoCallersShareOneDownloadAndItsProgress) {
  Caller first, second;
  start(first, attachment(5, "a.pdf"));
  start(second, attachment(5, "a.pdf"));
  // The source reports 0.5 just before it waits, so this state holds until `finish` and the count
  // of running downloads can be checked without a race.
  runUntil([&] { return ops->attachmentProgress.peek().contains(5) && ops->attachmentProgress.peek().at(5) == 0.5; });
  EXPECT_EQ(ops->runningDownloads(), 1u);
  source->finish(5);
  runUntil([&] { return first.done && second.done; });
  EXPECT_EQ(source->started, 1);
  ASSERT_TRUE(first.file && second.file);
  EXPECT_EQ(*first.file, *second.file);
  EXPECT_TRUE(ops->attachmentProgress.peek().empty());

  // Cached now: no download, no progress entry.
  Caller third;
  start(third, attachment(5, "a.pdf"));
  runUntil([&] { return third.done; });
  EXPECT_EQ(source->started, 1);
  EXPECT_TRUE(ops->attachmentProgress.peek().empty());
}

TEST_F(AttachmentOpsTest, TheDownloadIsCancelledOnlyWithItsLastWaitingCaller) {
  Caller first, second;
  start(first, attachment(6, "b.pdf"));
  start(second, attachment(6, "b.pdf"));
  runUntil([&] { return source->started == 1; });
  // The first caller ends with a failure at once, while the shared download keeps running for the
  // second.
  first.cancel.emit(asio::cancellation_type::terminal);
  runUntil([&] { return first.done; });
  EXPECT_TRUE(first.failure);
  EXPECT_EQ(ops->runningDownloads(), 1u);
  second.cancel.emit(asio::cancellation_type::terminal);
  // Waits for both conditions, because the caller can be told of its cancellation before the
  // download itself has unwound.
  runUntil([&] { return second.done && source->cancelled == 1; });
  EXPECT_EQ(ops->runningDownloads(), 0u);
  EXPECT_TRUE(ops->attachmentProgress.peek().empty());
}

TEST_F(AttachmentOpsTest, FetchingAheadSkipsInlineAndLargeFilesAndRunsOneAtATime) {
  bool done = false;
  asio::co_spawn(
      asio::any_io_executor(model().executor()),
      ops->prefetchAttachments({attachment(1, "logo.png", 10, true), attachment(2, "movie.mov", 200 * 1024 * 1024),
                                attachment(3, "x.pdf", AttachmentOps::prefetchLimit), attachment(4, "y.pdf")}),
      [&](std::exception_ptr) { done = true; });
  runUntil([&] { return source->started == 1; });
  EXPECT_TRUE(source->timers.contains(3));
  // Attachment 4 qualifies too, but it must not start while 3 is held; its download begins only
  // after `finish(3)`.
  EXPECT_EQ(ops->runningDownloads(), 1u);
  source->finish(3);
  runUntil([&] { return source->started == 2; });
  source->finish(4);
  runUntil([&] { return done; });
  EXPECT_FALSE(source->timers.contains(1));
  EXPECT_FALSE(source->timers.contains(2));
}

TEST_F(AttachmentOpsTest, SavingAllPicksFreeNamesAndReportsFailures) {
  writeFile(target.path / "invoice.pdf", "old");
  writeFile(target.path / "invoice 2.pdf", "old 2");
  chooser->folder = target.path;
  // Finished in advance, so no download waits while `run` blocks the test. Id 12 gets through the
  // gate as well and then fails.
  for (std::int64_t id : {10, 11, 12}) source->finish(id);
  source->failing = {12};
  run(ops->saveAllAttachments({attachment(10, "invoice.pdf"), attachment(11, "a/b:c.txt"),
                               attachment(13, "inline.png", 5, true), attachment(12, "broken.doc")}));
  // Four attachments are passed, but the inline one is left out of the count.
  EXPECT_EQ(chooser->messages, std::vector<std::string>{"Choose where to save 3 attachments."});
  EXPECT_EQ(readFile(target.path / "invoice.pdf"), "old");  // never replaced
  // "invoice.pdf" and "invoice 2.pdf" are taken, so the next free number is 3.
  EXPECT_EQ(readFile(target.path / "invoice 3.pdf"), "data 10");
  EXPECT_EQ(readFile(target.path / "a-b-c.txt"), "data 11");
  EXPECT_EQ(model().errorMessage.peek(), "These attachments could not be saved: broken.doc");
  // A partial failure gives only the error, without a notice of success beside it.
  EXPECT_FALSE(model().notice.peek());

  // All inline: no panel.
  chooser->messages.clear();
  run(ops->saveAllAttachments({attachment(13, "inline.png", 5, true)}));
  EXPECT_TRUE(chooser->messages.empty());
}

TEST_F(AttachmentOpsTest, AFileThatCouldRunAProgramIsSavedNotOpened) {
  struct Case {
    std::string name;
    std::string bytes;
    bool opened;
  };
  // The names notes.txt and photo.jpg look harmless, so their first bytes must decide: a "#!" line
  // and the ELF mark. INSTALL.SH and tool.AppImage are caught by name, whatever the letter case.
  // The ELF string is split in two because E is a hex digit and would otherwise be read as part of
  // the escape before it.
  const std::vector<Case> cases = {
      {"report.pdf", "%PDF-1.7", true},
      {"setup.exe", "MZ\x90", false},
      {"launcher.desktop", "[Desktop Entry]\nExec=sh -c evil\n", false},
      {"notes.txt", "#!/bin/sh\nrm -rf ~\n", false},
      {"photo.jpg",
       "\x7f"
       "ELF\x02",
       false},
      {"INSTALL.SH", "echo", false},
      {"tool.AppImage", "AI", false},
  };
  std::int64_t id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source->contents[id] = c.bytes;
    source->finish(id);
    const fs::path chosen = target.path / ("saved-" + std::to_string(id));
    chooser->saveTo = FileChooser::SaveChoice{chosen, false};
    launcher->opened.clear();
    run(ops->openAttachment(attachment(id, c.name)));
    EXPECT_EQ(launcher->opened.size(), c.opened ? 1u : 0u);
    if (!c.opened) {
      // Needed before the mode checks: with no file, the zeroed `info` would pass both of them.
      ASSERT_TRUE(fs::exists(chosen));
      struct stat info {};
      ::stat(chosen.c_str(), &info);
      EXPECT_EQ(info.st_mode & 0111, 0u);  // never executable
      // The mask covers every group and other bit. Mode 0600 gives 0 and passes, while 0644 gives
      // 0044 and fails.
      EXPECT_EQ(info.st_mode & 0077, 0u);  // and the user's alone
      ASSERT_TRUE(model().notice.peek());
      EXPECT_EQ(model().notice.peek()->kind, Notice::Kind::warning);
    }
    ++id;
  }
}

TEST_F(AttachmentOpsTest, AFileNoProgramOpensIsSaid) {
  source->contents[60] = "plain bytes";
  source->finish(60);
  // Cleared so that a notice seen below can only come from this test's own calls.
  model().notice = std::nullopt;
  run(ops->openAttachment(attachment(60, "notes.txt")));
  ASSERT_EQ(launcher->opened.size(), 1u);
  EXPECT_FALSE(model().notice.peek()) << "opened: nothing to say";
  launcher->handled = false;
  source->contents[61] = "odd bytes";
  source->finish(61);
  run(ops->openAttachment(attachment(61, "data.xyz")));
  // The launcher was tried again and the list was not cleared, hence two entries.
  ASSERT_EQ(launcher->opened.size(), 2u);
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "No app can open “data.xyz”");
  EXPECT_EQ(model().notice.peek()->kind, Notice::Kind::info) << "a notice that goes by itself";
}

// Stored names that the cleaning of names from mail could leave ending in a space or a dot: the
// cache's file is named by cleaning them again, and the desktop goes by that name.
TEST_F(AttachmentOpsTest, ALongNameThatEndsAsAProgramOnDiskIsSavedNotOpened) {
  // 250 letters put the names around 255 bytes: with ".jar " the name is exactly 255 long, and
  // with ".desktop" and a tab it is 259. Shortening and trimming the end therefore both come into
  // play.
  const std::string stem(250, 'a');
  struct Case {
    std::string name;
    bool opened;
  };
  // Only the last extension counts, so "notes.jar.txt" is opened as text.
  const std::vector<Case> cases = {
      {stem + ".jar ", false}, {stem + ".exe.", false}, {stem + ".desktop\t", false}, {stem + ".sh . .", false},
      {stem + ".pdf ", true},  {stem + ".txt.", true},  {"notes.jar.txt", true},
  };
  std::int64_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source->contents[id] = "plain bytes";
    source->finish(id);
    chooser->saveTo = FileChooser::SaveChoice{target.path / ("saved-" + std::to_string(id)), false};
    launcher->opened.clear();
    run(ops->openAttachment(attachment(id, c.name)));
    EXPECT_EQ(launcher->opened.size(), c.opened ? 1u : 0u);
    // Checks the path the launcher was really given, since the name on disk can differ from the
    // stored one.
    if (!launcher->opened.empty())
      EXPECT_FALSE(AttachmentOps::couldRunCode(launcher->opened[0], launcher->opened[0].filename().string()));
    ++id;
  }
}

TEST_F(AttachmentOpsTest, SavingOneReplacesAnExistingFileOnlyWhenTheUserAgreed) {
  const fs::path chosen = target.path / "a.txt";
  writeFile(chosen, "mine");
  source->finish(30);
  // The second value says whether the user agreed to replace an existing file. With false, the
  // save must fail and leave "mine" untouched.
  chooser->saveTo = FileChooser::SaveChoice{chosen, false};
  run(ops->saveAttachment(attachment(30, "a.txt")));
  EXPECT_EQ(readFile(chosen), "mine");
  EXPECT_TRUE(model().errorMessage.peek());
  chooser->saveTo = FileChooser::SaveChoice{chosen, true};
  run(ops->saveAttachment(attachment(30, "a.txt")));
  EXPECT_EQ(readFile(chosen), "data 30");
  // No temporary file is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target.path)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(AttachmentOpsTest, ADemoAttachmentIsSaidToHaveNoFileAndAnyOtherGivesItsFailure) {
  quenvale::SampleData::build(*db_, std::chrono::system_clock::now());
  // The model needs the sample accounts to recognise an attachment as belonging to the demo mail.
  model().accounts = db_->accounts();
  std::optional<Attachment> demo;
  // Stops at the first message that has attachments and keeps the last one of that message.
  for (std::int64_t id = 1; id <= 15 && !demo; ++id)
    for (const auto& stored : db_->attachments(id)) demo = stored;
  ASSERT_TRUE(demo);
  const std::runtime_error failure("Attachment not found");
  EXPECT_EQ(ops->unavailableText(*demo, failure),
            "“" + demo->filename + "” is an attachment of the demo mail, which has no files to open or save.");
  // Saving one says the same, instead of the engine's "Attachment not found", and no download is
  // asked of the engine (which would try the demo account's host).
  chooser->saveTo = FileChooser::SaveChoice{target.path / "x.pdf", false};
  run(ops->saveAttachment(*demo));
  EXPECT_EQ(model().errorMessage.peek(), ops->unavailableText(*demo, failure));
  EXPECT_EQ(source->started, 0);

  Attachment other = attachment(40, "report.pdf");
  // With this message id the attachment is not taken for a demo one, so the text carries the
  // failure's own words.
  other.messageId = 999;
  EXPECT_EQ(ops->unavailableText(other, failure), "The attachment could not be downloaded: Attachment not found");
}

TEST(AttachmentNames, NamesFromMailBecomeOneSafeComponent) {
  struct Case {
    std::string in, out;
  };
  // Separators become dashes first and leading dots go afterwards: "../../.bashrc" turns into
  // "..-..-.bashrc" and then "-..-.bashrc". A name with nothing left becomes "Attachment". Control
  // characters are dropped, but the printable rest of an escape sequence stays.
  const std::vector<Case> cases = {
      {"a/b:c.txt", "a-b-c.txt"},
      {"../../.bashrc", "-..-.bashrc"},
      {"..", "Attachment"},
      {"", "Attachment"},
      {"evil\x01\x1b[31mname.pdf", "evil[31mname.pdf"},
      {".hidden", "hidden"},
  };
  for (const auto& c : cases) {
    const std::string name = AttachmentOps::saveName(c.in);
    EXPECT_EQ(name.find('/'), std::string::npos) << c.in;
    EXPECT_FALSE(name.starts_with('.')) << c.in;
    EXPECT_EQ(name, c.out) << c.in;
  }
  // The input is 1004 bytes long. The cut has to come out of the stem, leaving at most 251 letters
  // before ".pdf", because losing the extension would change how the file is treated.
  EXPECT_LE(AttachmentOps::saveName(std::string(1000, 'x') + ".pdf").size(), 255u);
  EXPECT_TRUE(AttachmentOps::saveName(std::string(1000, 'x') + ".pdf").ends_with(".pdf"));
}

}  // namespace attachment_ops_test
}  // namespace kestovar::testing
