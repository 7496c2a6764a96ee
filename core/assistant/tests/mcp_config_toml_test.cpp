/*
 * Checks how a server's table is merged into an existing TOML configuration, first on strings and
 * then on real files. pelwyn() is the server most tests merge and table() the exact text it must
 * produce; the rows of configCases() feed both the comparison through toml++ and the one through
 * Python's tomllib. The file tests share a fixture whose expectRefused() proves that a refused
 * merge changes nothing on disk. Throughout, text that does not belong to the replaced table has
 * to survive as it was written.
 */
#include "core/assistant/mcp_config_toml.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "core/assistant/tests/scratch_folder.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;

// Holds a double quote and a backslash, the two printable characters that a basic TOML string must
// escape, so a missing or doubled escape shows up whenever the value is read back.
const std::string token = "kv_tok\"en\\1";

// The last member lists earlier names: tables under "kestovar" are removed along with those under
// "pelwyn". The environment pairs are deliberately not in key order, since the written table has
// them sorted.
MCPConfigTOML::Server pelwyn() {
  return {"pelwyn",
          "/opt/Pelwyn/bin/kestovar-mcp",
          {},
          {{"KESTOVAR_TOKEN", token}, {"KESTOVAR_PORT", "8765"}, {"KESTOVAR_APP", "ChatGPT"}},
          {"kestovar"}};
}

// There is no `args` line because pelwyn() has no arguments. After C++ unescaping, the token reads
// kv_tok\"en\\1 in the file, which TOML decodes back to the value of `token`.
std::string table(const std::string& eol) {
  return MCPConfigTOML::marker() + eol + "[mcp_servers.pelwyn]" + eol + "command = \"/opt/Pelwyn/bin/kestovar-mcp\"" +
         eol +
         "env = { KESTOVAR_APP = \"ChatGPT\", KESTOVAR_PORT = \"8765\", KESTOVAR_TOKEN = \"kv_tok\\\"en\\\\1\" }" + eol;
}

// `eol` is the line end expected in the added text. The row with mixed line ends expects LF,
// because the lines that remain use it; a CR LF file whose whole content is removed still expects
// CR LF.
struct ConfigCase {
  const char* name;
  std::string text;
  std::string kept;  // what must remain of the file, byte for byte, before the new table
  std::string eol = "\n";
};

const std::vector<ConfigCase>& configCases() {
  // Blank lines around a removed table stay, which is why "model" and "[other]" end up with two
  // between them. Blank lines at the very end of the file are cut back, so that one separator line
  // always precedes the new table.
  static const std::vector<ConfigCase> cases = {
      {"empty file", "", ""},
      {"comments, blank lines, another server",
       "# My assistant\nmodel = \"o3\"\n\n# Servers\n[mcp_servers.github]\ncommand = \"gh\"\nargs = [\"mcp\"]\n\n\n",
       "# My assistant\nmodel = \"o3\"\n\n# Servers\n[mcp_servers.github]\ncommand = \"gh\"\nargs = [\"mcp\"]\n"},
      {"header with spaces inside the brackets",
       "model = \"o3\"\n\n[ mcp_servers . pelwyn ]\ncommand = \"/old\"\n\n[other]\nx = 1\n",
       "model = \"o3\"\n\n\n[other]\nx = 1\n"},
      {"header followed by a comment",
       "[mcp_servers.pelwyn] # Pelwyn mail\ncommand = \"/old\"\nenv = { KESTOVAR_TOKEN = \"old\" }\n", ""},
      {"quoted header with an escape", "[mcp_servers.\"pel\\u0077yn\"]\ncommand = \"x\"\n", ""},
      {"earlier name, literal quotes, env sub-table",
       "[mcp_servers.'kestovar']\ncommand = \"x\"\n\n[mcp_servers.kestovar.env]\nKESTOVAR_TOKEN = \"t\"\n", ""},
      {"inline tables under mcp_servers",
       "[mcp_servers]\npelwyn = { command = \"/old\", env = { A = \"1\" } }\ngithub = { command = \"gh\" }\n",
       "[mcp_servers]\ngithub = { command = \"gh\" }\n"},
      {"dotted keys at the top",
       "mcp_servers.pelwyn.command = \"/old\"\nmcp_servers.pelwyn.env.KESTOVAR_TOKEN = \"t\"\nmodel = \"o3\"\n",
       "model = \"o3\"\n"},
      {"dotted keys at the top beside another server",
       "mcp_servers.github.command = \"gh\"\nmcp_servers.pelwyn.command = \"/old\"\n",
       "mcp_servers.github.command = \"gh\"\n"},
      {"dotted keys inside mcp_servers", "[mcp_servers]\npelwyn.command = \"/old\"\n  pelwyn . args = []\n",
       "[mcp_servers]\n"},
      {"CR LF line ends", "a = 1\r\n\r\n[mcp_servers.pelwyn]\r\ncommand = \"/old\"\r\n\r\n[b]\r\nc = 2\r\n",
       "a = 1\r\n\r\n\r\n[b]\r\nc = 2\r\n", "\r\n"},
      {"CR LF, header with a comment, no final line end", "[mcp_servers.pelwyn]  # mine\r\ncommand = \"/old\"", "",
       "\r\n"},
      {"mixed line ends, the CR LF lines removed", "[mcp_servers.pelwyn]\r\ncommand = \"/old\"\r\n[other]\nx = 1\n",
       "[other]\nx = 1\n"},
      {"no final newline", "a = 1\n# last words", "a = 1\n# last words"},
      {"a header inside a multi-line string",
       "[notes]\ntext = \"\"\"\n[mcp_servers.pelwyn]\ncommand = \"fake\"\n\"\"\"\nlit = '''\n[mcp_servers.pelwyn]'''\n",
       "[notes]\ntext = \"\"\"\n[mcp_servers.pelwyn]\ncommand = \"fake\"\n\"\"\"\nlit = "
       "'''\n[mcp_servers.pelwyn]'''\n"},
      {"array over several lines with comments and brackets in strings",
       "[mcp_servers.pelwyn]\nargs = [\n  \"--a\", # first ]\n  \"]\",\n]\ncommand = \"/old\"\n[x]\ny = 1\n",
       "[x]\ny = 1\n"},
      {"a longer name that begins with ours is another table", "[mcp_servers.pelwyn-dev]\ncommand = \"x\"\n",
       "[mcp_servers.pelwyn-dev]\ncommand = \"x\"\n"},
      {"commented-out header", "# [mcp_servers.pelwyn]\n# command = \"x\"\n",
       "# [mcp_servers.pelwyn]\n# command = \"x\"\n"},
      {"array of tables under our name", "[[mcp_servers.pelwyn]]\ncommand = \"x\"\n", ""},
      {"our earlier marker goes with its table",
       MCPConfigTOML::marker() + "\n[mcp_servers.pelwyn]\ncommand = \"/old\"\n\n# the next one\n[z]\n",
       "\n# the next one\n[z]\n"},
      {"a date and time with a space in the old table",
       "[mcp_servers.pelwyn]\ncommand = \"x\"\nadded = 1979-05-27 07:32:00Z\n[k]\nv = 1\n", "[k]\nv = 1\n"},
      {"text and tabs kept as written",
       "name = \"Gr\xC3\xBC\xC3\x9F"
       "e\t\" \t# \xE2\x9C\x93\n",
       "name = \"Gr\xC3\xBC\xC3\x9F"
       "e\t\" \t# \xE2\x9C\x93\n"},
  };
  return cases;
}

TEST(MCPConfigTOML, MergesIntoRealWorldFiles) {
  for (const auto& c : configCases()) {
    SCOPED_TRACE(c.name);
    const std::string out = MCPConfigTOML::merged(c.text, pelwyn());
    // The separator depends on what is left. Nothing needs none; text ending in a newline gets one
    // line end, giving a blank line; "a = 1\n# last words" gets two, the first to finish its last
    // line, without which the marker would join that comment.
    EXPECT_EQ(out, c.kept + (c.kept.empty() ? "" : (c.kept.ends_with('\n') ? c.eol : c.eol + c.eol)) + table(c.eol));
    toml::table document;
    // ASSERT, because the checks below would read an empty document if parsing failed.
    ASSERT_NO_THROW(document = toml::parse(out)) << out;
    EXPECT_EQ(document["mcp_servers"]["pelwyn"]["command"].value<std::string>(), "/opt/Pelwyn/bin/kestovar-mcp");
    EXPECT_EQ(MCPConfigTOML::envValue(out, "pelwyn", "KESTOVAR_TOKEN"), token);
    // A table left under the earlier name would start the same server twice.
    EXPECT_FALSE(document["mcp_servers"]["kestovar"]);
    // Merging again changes nothing: no second table and no second marker.
    EXPECT_EQ(MCPConfigTOML::merged(out, pelwyn()), out);
  }
}

// A second, independent parser guards against text that toml++ alone accepts. The machine needs a
// python3 whose standard library has tomllib.
TEST(MCPConfigTOML, EveryResultReadsTheSameInPythonsTomllib) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("mcp-toml-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::string files;
  int i = 0;
  for (const auto& c : configCases()) {
    fs::path file = folder / (std::to_string(i++) + ".toml");
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // Python opens it. Binary mode keeps the CR LF rows as they are. The file's number is the
    // row's index in configCases().
    std::ofstream(file, std::ios::binary) << MCPConfigTOML::merged(c.text, pelwyn());
    files += " '" + file.string() + "'";
  }
  // The first argument is the expected token, the rest are files; a failed assert prints the file
  // name, and through it the row.
  const std::string script =
      "import sys, tomllib\n"
      "for name in sys.argv[2:]:\n"
      "    with open(name, 'rb') as f:\n"
      "        env = tomllib.load(f)['mcp_servers']['pelwyn']['env']\n"
      "    assert env['KESTOVAR_TOKEN'] == sys.argv[1], name\n"
      "print('all read')\n";
  std::ofstream(folder / "check.py") << script;
  // Single quotes make the shell pass the double quote and the backslash of the token unchanged.
  // Joining stderr to stdout brings a Python traceback into the failure message.
  const std::string command = "python3 '" + (folder / "check.py").string() + "' 'kv_tok\"en\\1'" + files + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  std::string output;
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose waits for the child and returns its status. The pipe is read to its end first, since a
  // child with much to say would otherwise block on a full pipe.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_EQ(output, "all read\n");
  fs::remove_all(folder);
}

// Values left open to the end of the file: the rest of the file is one unreadable statement, read
// once, instead of a scan to the end from every later line (a megabyte of these lines would
// otherwise take hundreds of billions of steps).
TEST(MCPConfigTOML, ValuesLeftOpenAreReadOnce) {
  // Six bytes a line make about 175,000 lines, each opening an array that is never closed.
  std::string text;
  while (text.size() < (1 << 20)) text += "a = [\n";
  std::string out = MCPConfigTOML::merged(text, pelwyn());
  // Nothing could be read as a statement of ours, so the whole text stays and the table follows
  // after one blank line.
  EXPECT_EQ(out, text + "\n" + table("\n"));
  text = "[mcp_servers.pelwyn]\nx = \"\"\"\n[mcp_servers.pelwyn]\n";
  // The header is readable and goes, but the string after it never closes. That remainder is kept
  // as written, and the header-like line inside it is not taken for a second table.
  EXPECT_EQ(MCPConfigTOML::merged(text, pelwyn()), "x = \"\"\"\n[mcp_servers.pelwyn]\n\n" + table("\n"));
}

TEST(MCPConfigTOML, ValuesAndNamesThatNeedQuoting) {
  MCPConfigTOML::Server server{"pelwyn",
                               "C:\\Program Files\\\"Pelwyn\"",
                               {"--port", "a\nb", "tab\there"},
                               {{"WEIRD.NAME", "bell\x07 and del\x7F"}, {"PLAIN", ""}},
                               {}};
  const std::string out = MCPConfigTOML::merged("", server);
  EXPECT_NE(out.find("args = [\"--port\", \"a\\nb\", \"tab\there\"]"), std::string::npos);
  EXPECT_NE(out.find("env = { PLAIN = \"\", \"WEIRD.NAME\" = \"bell\\u0007 and del\\u007F\" }"), std::string::npos);
  toml::table document = toml::parse(out);
  auto t = document["mcp_servers"]["pelwyn"];
  EXPECT_EQ(t["command"].value<std::string>(), server.command);
  EXPECT_EQ(t["args"][1].value<std::string>(), "a\nb");
  EXPECT_EQ(t["env"]["WEIRD.NAME"].value<std::string>(), "bell\x07 and del\x7F");
}

// The key has to match as a whole and within the named table: OTHER_KESTOVAR_TOKEN merely ends
// with it, and the exact key belongs to server x, so the answer is empty.
TEST(MCPConfigTOML, EnvValueReadsOnlyThatTable) {
  const std::string text =
      "[mcp_servers.pelwyn]\nenv = { OTHER_KESTOVAR_TOKEN = \"wrong\" }\n[mcp_servers.x]\nenv = { KESTOVAR_TOKEN = "
      "\"other\" }\n";
  EXPECT_EQ(MCPConfigTOML::envValue(text, "pelwyn", "KESTOVAR_TOKEN"), std::nullopt);
  // The same value reached through a spaced and quoted header, a dotted `env` key and a literal
  // string, in which the backslash is an ordinary character.
  EXPECT_EQ(MCPConfigTOML::envValue("[mcp_servers . \"pelwyn\"] # x\nenv.KESTOVAR_TOKEN = 'lit\\eral'\n", "pelwyn",
                                    "KESTOVAR_TOKEN"),
            "lit\\eral");
  // Text that does not parse gives no value instead of an exception.
  EXPECT_EQ(MCPConfigTOML::envValue("[broken", "pelwyn", "KESTOVAR_TOKEN"), std::nullopt);
}

/// A scratch folder for the file tests, removed afterwards.
class MCPConfigFileTest : public testing::ScratchFolderTest {
 protected:
  MCPConfigFileTest() : ScratchFolderTest("mcp-file") {}
  // Counts only the top level of the scratch folder, so a file handed to expectRefused has to lie
  // directly in it for a leftover beside it to be noticed.
  std::size_t entries() const { return ScratchFolderTest::entries(folder_); }
  /// Expects `kind`, with the old file untouched and no temporary file left beside it.
  void expectRefused(const fs::path& file, MCPConfigTOML::FileError::Kind kind) {
    const std::string before = read(file);
    const std::size_t count = entries();
    try {
      MCPConfigTOML::mergeIntoFile(file, pelwyn());
      // Reached only when the merge returned normally. An exception of another type is not caught
      // here and fails the test by itself.
      ADD_FAILURE() << "saved";
    } catch (const MCPConfigTOML::FileError& error) {
      EXPECT_EQ(error.kind(), kind);
      // Neither message may carry a token, whether the one being written or one already in the
      // file; both begin with this text.
      EXPECT_EQ(std::string(error.what()).find("kv_tok"), std::string::npos);
      EXPECT_EQ(error.userDescription().find("kv_tok"), std::string::npos);
    }
    EXPECT_EQ(read(file), before);
    EXPECT_EQ(entries(), count);
  }
};

TEST_F(MCPConfigFileTest, CreatesAMissingFileAndFolderWithTheFileForTheOwnerOnly) {
  ::umask(022);
  const fs::path file = folder_ / "codex" / "config.toml";
  MCPConfigTOML::mergeIntoFile(file, pelwyn());
  EXPECT_EQ(read(file), MCPConfigTOML::merged("", pelwyn()));
  // With the umask of 022, a file created in the ordinary way would be 0644, so 0600 can only come
  // from the merge itself.
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(MCPConfigFileTest, KeepsAStricterModeAndNarrowsAWiderOne) {
  // Each result is the old mode masked with 0600: 0644 loses the group and other bits, while 0400
  // does not gain the owner's write bit. The read-only row comes last because the next write() to
  // the same path could not open the file.
  const std::vector<std::pair<mode_t, mode_t>> modes = {{0644, 0600}, {0666, 0600}, {0600, 0600}, {0400, 0400}};
  for (const auto& [before, after] : modes) {
    // The trace shows the mode in decimal, 420 for 0644.
    SCOPED_TRACE(before);
    const fs::path file = folder_ / "config.toml";
    write(file, "model = \"o3\"\n", before);
    MCPConfigTOML::mergeIntoFile(file, pelwyn());
    EXPECT_EQ(modeOf(file), after);
    EXPECT_EQ(read(file), MCPConfigTOML::merged("model = \"o3\"\n", pelwyn()));
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(MCPConfigFileTest, FollowsASymbolicLinkAndKeepsIt) {
  fs::create_directories(folder_ / "dotfiles");
  write(folder_ / "dotfiles" / "config.toml", "a = 1\n", 0644);
  // The link's target is relative and is resolved from the link's own folder, not from the working
  // directory. Renaming a new file over the link would replace it and leave the real file stale.
  fs::create_symlink("dotfiles/config.toml", folder_ / "config.toml");
  MCPConfigTOML::mergeIntoFile(folder_ / "config.toml", pelwyn());
  EXPECT_TRUE(fs::is_symlink(folder_ / "config.toml"));
  EXPECT_EQ(read(folder_ / "dotfiles" / "config.toml"), MCPConfigTOML::merged("a = 1\n", pelwyn()));
}

TEST_F(MCPConfigFileTest, LeavesFilesItCannotMergeUntouched) {
  const fs::path file = folder_ / "config.toml";
  // A key defined twice is an error in TOML even though each line is well formed.
  write(file, "model = \"o3\"\nmodel = \"again\"\n", 0600);
  expectRefused(file, MCPConfigTOML::FileError::Kind::notTOML);
  write(file, "# \xF6", 0600);  // TOML is UTF-8, though the reader lets this pass at the end of a file
  expectRefused(file, MCPConfigTOML::FileError::Kind::notTOML);

  // The table cannot be added to an inline mcp_servers table without rewriting it.
  write(file, "mcp_servers = { pelwyn = { command = \"/old\", env = { KESTOVAR_TOKEN = \"kv_tok\" } } }\n", 0600);
  expectRefused(file, MCPConfigTOML::FileError::Kind::cannotMerge);

  // One long comment is valid TOML, so only its size, one byte over the limit, can be the reason
  // for the refusal.
  write(file, std::string(MCPConfigTOML::fileLimit + 1, '#'), 0600);
  expectRefused(file, MCPConfigTOML::FileError::Kind::tooLarge);
}

TEST_F(MCPConfigFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path file = folder_ / "config.toml";
  // Written before the limit is lowered, since its 2000 bytes would not fit under it either.
  write(file, "# " + std::string(2000, 'x') + "\n", 0644);
  // Files may grow to 1 kB only: writing the new text fails part way.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the code
  // under test can handle.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, because an ordinary process could not raise a reduced hard
  // limit again.
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  expectRefused(file, MCPConfigTOML::FileError::Kind::unwritable);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  // A failed merge must not have narrowed the mode either.
  EXPECT_EQ(modeOf(file), 0644u);
}

}  // namespace
}  // namespace quenvale
