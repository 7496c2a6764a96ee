// The kept reports: the folder, listing, pruning by number and age, and the upload to a loopback
// HTTPS server standing in for the maker's endpoint.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/diagnostics/crash_reports.hpp"
#include "testing/https/https_server.hpp"

namespace kestovar {
namespace {

namespace fs = std::filesystem;
using testing::HTTPReply;
using testing::HTTPSTestServer;

HTTPReply reply(int status) {
  HTTPReply r;
  r.status = status;
  return r;
}

// Each test gets an empty base directory with the report folder inside it, which leaves room for
// siblings such as a link. The name depends only on the process, so SetUp clears whatever an
// earlier test left.
class CrashReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("kestovar-reports-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directory(base);
    folder = CrashReports::folderAt(base / "CrashReports");
  }
  void TearDown() override { fs::remove_all(base); }

  // Binary mode and an explicit text let tests store bytes that are not valid UTF-8.
  fs::path put(const std::string& name, const std::string& text = "{\"kind\":\"crash\"}") const {
    std::ofstream(folder / name, std::ios::binary) << text;
    return folder / name;
  }
  // Makes a new store over the same folder at each call. The limits of three reports and 30 days
  // are what the prune test counts on, and the CA file lets the client verify the test server's
  // certificate.
  CrashReports reports(std::string endpoint = {}) const {
    CrashReportSettings settings;
    settings.folder = folder;
    settings.endpoint = std::move(endpoint);
    settings.http.caFile = testing::TestCertificates::shared().caFile.string();
    settings.versionLine = "Pelwyn 1.2 (34), Linux 6.1";
    settings.locale = "en_GB";
    settings.maxKept = 3;
    settings.maxAge = std::chrono::hours(24 * 30);
    return CrashReports(settings);
  }
  // Drops the directories but keeps the order, so comparisons check sorting too.
  static std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
  }

  fs::path base;
  fs::path folder;
};

TEST_F(CrashReportsTest, FolderIsPrivateAndALinkIsRefused) {
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  fs::create_directory(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", base / "Linked");
  // The link leads to an existing directory, so the refusal comes from the link itself and not
  // from a missing target.
  EXPECT_THROW(CrashReports::folderAt(base / "Linked"), CrashReportError);
  // ReportWriter calls folderAt before it opens anything, and so fails with the same error type.
  EXPECT_THROW(ReportWriter(base / "Linked", "x"), CrashReportError);
}

TEST_F(CrashReportsTest, PendingListsJSONFilesOldestFirst) {
  // The files are created out of order, so a listing in creation order would fail. The upper-case
  // extension, the text file and the hidden temporary must all be left out.
  put("Pelwyn-20261102-080000-AAAAAA.json");
  put("Pelwyn-20261030-235959-BBBBBB.json");
  put("Pelwyn-20261101-000000-CCCCCC.JSON");
  put("notes.txt");
  put(".Pelwyn-20261101-000000-DDDDDD.json.tmp");
  EXPECT_EQ(names(reports().pending()),
            (std::vector<std::string>{"Pelwyn-20261030-235959-BBBBBB.json", "Pelwyn-20261102-080000-AAAAAA.json"}));
  // A folder that does not exist counts as having no reports rather than as an error.
  fs::remove_all(folder);
  EXPECT_TRUE(reports().pending().empty());
}

TEST_F(CrashReportsTest, PruneKeepsTheNewestWithinNumberAndAge) {
  for (int day = 1; day <= 5; ++day) put("Pelwyn-2026110" + std::to_string(day) + "-080000-AAAAAA.json");
  // Has the newest name of the finished reports, so removing it shows that age is taken from the
  // file's modification time and not from the stamp in its name.
  const fs::path stale = put("Pelwyn-20261106-080000-AAAAAA.json");
  const fs::path unfinished = put(".Pelwyn-20261107-080000-AAAAAA.json.tmp");
  // The newest name, but written 31 days ago.
  const auto now = std::chrono::system_clock::now();
  // UTIME_OMIT leaves the access time alone; the modification time goes one day past the 30-day
  // limit.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {std::chrono::system_clock::to_time_t(now - std::chrono::hours(24 * 31)), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);

  // Age has to be applied before number. Of seven files the stale and the unfinished one go first,
  // then days 1 and 2 to get from five down to three. Counting the stale file among the newest
  // three would leave only days 4 and 5.
  EXPECT_EQ(reports().prune(now), 4u);  // the stale one, the unfinished one, the two oldest
  EXPECT_EQ(names(reports().pending()),
            (std::vector<std::string>{"Pelwyn-20261103-080000-AAAAAA.json", "Pelwyn-20261104-080000-AAAAAA.json",
                                      "Pelwyn-20261105-080000-AAAAAA.json"}));
  // This file was written just now, so unfinished files are removed whatever their age.
  EXPECT_FALSE(fs::exists(unfinished));
}

TEST_F(CrashReportsTest, UploadSendsFiveReportsAndChangesNoFile) {
  HTTPSTestServer server([](const testing::HTTPExchange&) { return reply(200); });
  for (int i = 1; i <= 7; ++i)
    put("Pelwyn-2026110" + std::to_string(i) + "-080000-AAAAAA.json", "{\"n\":" + std::to_string(i) + "}");
  // Day 00 sorts before the other seven names, which puts the unreadable file into the first
  // batch. The length 11 covers the two invalid bytes and the nine characters after them.
  put("Pelwyn-20261100-080000-AAAAAA.json", std::string("\xff\xfe not text", 11));
  const auto store = reports(server.baseURL() + "/v1/crash");
  const auto pending = store.pending();
  ASSERT_EQ(pending.size(), 8u);

  const auto dealtWith = store.upload(pending);
  // The limit of five counts files taken up, not reports sent: the unreadable one and days 1 to 4.
  // Returning the unreadable one as well lets the caller remove it, so that it does not take a
  // place in every later batch.
  EXPECT_EQ(dealtWith, std::vector<fs::path>(pending.begin(), pending.begin() + 5));
  // upload() deletes nothing itself; the caller passes its result to remove().
  EXPECT_EQ(store.pending().size(), 8u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/crash");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  // Fields in their fixed order; each report's JSON travels as a string.
  const auto body = nlohmann::ordered_json::parse(requests[0].body);
  // The order can be checked only because the body was parsed as ordered_json; plain
  // nlohmann::json would sort the keys and put "channel" first.
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "channel", "locale", "reports"}));
  EXPECT_EQ(body["version"], "Pelwyn 1.2 (34), Linux 6.1");
  EXPECT_EQ(body["channel"], "direct");
  EXPECT_EQ(body["locale"], "en_GB");
  ASSERT_EQ(body["reports"].size(), 4u);  // the first file is not UTF-8
  EXPECT_EQ(body["reports"][0]["name"], "Pelwyn-20261101-080000-AAAAAA.json");
  EXPECT_EQ(body["reports"][0]["json"], "{\"n\":1}");

  // Removing what the upload dealt with leaves the rest for the next upload.
  store.remove(dealtWith);
  // Eight files less the five dealt with leaves days 5, 6 and 7.
  EXPECT_EQ(names(store.pending()),
            (std::vector<std::string>{"Pelwyn-20261105-080000-AAAAAA.json", "Pelwyn-20261106-080000-AAAAAA.json",
                                      "Pelwyn-20261107-080000-AAAAAA.json"}));
}

TEST_F(CrashReportsTest, FailedUploadsKeepEveryFile) {
  struct Case {
    const char* name;
    int status;
    CrashReportError::Kind kind;
  };
  // 201 and 204 must fail just as 500 does, so accepting the whole 2xx range would break this
  // test.
  for (const Case& c : {Case{"created is not success", 201, CrashReportError::Kind::badResponse},
                        Case{"no content is not success", 204, CrashReportError::Kind::badResponse},
                        Case{"server error", 500, CrashReportError::Kind::badResponse}}) {
    SCOPED_TRACE(c.name);
    HTTPSTestServer server([&](const testing::HTTPExchange&) { return reply(c.status); });
    // Writes the same name in each round, so the count stays at one; the last file also serves the
    // transport cases below.
    put("Pelwyn-20261101-080000-AAAAAA.json");
    const auto store = reports(server.baseURL() + "/v1/crash");
    try {
      store.upload(store.pending());
      // Reached only if upload() returns without throwing.
      ADD_FAILURE() << "no error";
    } catch (const CrashReportError& error) {
      EXPECT_EQ(error.kind(), c.kind);
    }
    EXPECT_EQ(store.pending().size(), 1u);
  }
  // Nobody listening, and an endpoint without encryption.
  std::string closedEndpoint;
  {
    // The server lives just long enough to give its address; leaving the scope destroys it, and
    // the endpoint then points at a closed port.
    HTTPSTestServer gone([](const testing::HTTPExchange&) { return HTTPReply{}; });
    closedEndpoint = gone.baseURL() + "/v1/crash";
  }
  for (const std::string& endpoint : {closedEndpoint, std::string("http://127.0.0.1:9/v1/crash")}) {
    const auto store = reports(endpoint);
    try {
      store.upload(store.pending());
      ADD_FAILURE() << endpoint;
    } catch (const CrashReportError& error) {
      // Both endpoints must report a transport error, distinct from the badResponse of a server
      // that did answer.
      EXPECT_EQ(error.kind(), CrashReportError::Kind::transport);
    }
    EXPECT_EQ(store.pending().size(), 1u);
  }
}

TEST_F(CrashReportsTest, NothingReadableSendsNoRequest) {
  HTTPSTestServer server([](const testing::HTTPExchange&) { return reply(200); });
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the text is
  // invalid.
  const fs::path bad = put("Pelwyn-20261101-080000-AAAAAA.json", std::string("\xc3\x28", 2));
  // One byte over the limit, the smallest size that must be left out.
  const fs::path large = put("Pelwyn-20261102-080000-AAAAAA.json", std::string(CrashReports::maxReportBytes + 1, 'x'));
  const auto store = reports(server.baseURL() + "/v1/crash");
  // Both files come back as dealt with although nothing was sent, so the caller can clear them
  // away.
  EXPECT_EQ(store.upload(store.pending()), (std::vector<fs::path>{bad, large}));
  EXPECT_TRUE(server.requests().empty());
}

TEST(CrashReportVersionLine, MissingValuesReadAsQuestionMarks) {
  // Only the start is compared, as the rest of the line is left open here.
  EXPECT_TRUE(CrashReports::versionLine("1.2", "34").starts_with("Pelwyn 1.2 (34), "));
  EXPECT_TRUE(CrashReports::versionLine("1.2", std::nullopt).starts_with("Pelwyn 1.2 (?), "));
  // Four characters become eight: the quote and the newline each turn into a two-character escape,
  // and a quote is added at either end.
  EXPECT_EQ(CrashReports::jsonString("a\"b\n"), "\"a\\\"b\\n\"");
}

}  // namespace
}  // namespace kestovar
