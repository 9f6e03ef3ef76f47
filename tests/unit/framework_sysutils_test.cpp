// Command line, paths and the text writer.

#include "framework/classes.h"
#include "framework/linux/folder.h"
#include "framework/sysutils.h"
#include "test_support.h"
#include "text_file_at.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <unistd.h>

namespace {

// A fresh empty folder, removed with everything in it at the end.
class TemporaryFolder {
public:
    // The folder comes from mkdtemp, which replaces the six X characters in the buffer itself, so
    // it needs the writable pattern.data(). m_path is set only after success. If the constructor
    // throws, the destructor does not run, so the removal command is never built from an empty
    // path.
    TemporaryFolder()
    {
        std::string pattern = ::testing::TempDir() + "framework-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        // Write permission is given back first, because an ordinary user cannot delete entries
        // from a folder that a test left without it. The single quotes keep a path with blanks
        // together as one shell word.
        const std::string command =
            "chmod -R u+w '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'";
        // The result is taken only to satisfy declarations of system() that warn when it is
        // dropped. A failed removal does not fail the test.
        [[maybe_unused]] const int ignored = std::system(command.c_str());
    }
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Binary mode lets the tests compare carriage returns and raw bytes exactly. A file that cannot be
// opened gives an empty string, just as an empty file does, so tests that care about existence use
// sizeOf or folderEntries.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Writes straight to the path, following a link if there is one, and takes its permissions from
// the umask when the file is new. That is why tests that need particular bits call chmod
// afterwards.
void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The names are sorted because readdir promises no order and the tests compare whole lists. Names
// starting with a dot are kept, so a leftover temporary file shows up in those comparisons. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(path.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}


// ---- Command line -----------------------------------------------------------------------------

struct MapCase {
    // The arguments here come without the program name in front, so {{}, {}} stands for a program
    // started with no parameters.
    std::vector<std::string> given;
    std::vector<std::string> mapped;
};

TEST(MapArguments, SkipsEmptyArgumentsAndKeepsTheRestAsTheyAre)
{
    const MapCase cases[] = {
        {{}, {}},
        {{""}, {}},                                      // only a pair of empty quotes
        {{"", "10.0.0"}, {"10.0.0"}},                    // empty quotes before the prefix
        {{"10.0.0", "", "/tmp"}, {"10.0.0", "/tmp"}},    // and between parameters
        {{"192.168.1..."}, {"192.168.1..."}},            // dots are the window's business
        {{"10.0.0", "/My  Results"}, {"10.0.0", "/My  Results"}}, // quoted spacing kept
        {{"10.0.0", "/My", "Results"}, {"10.0.0", "/My", "Results"}},
        {{" "}, {" "}},                                  // a quoted blank is not empty
        {{"", "", ""}, {}},
    };
    for (const MapCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.given));
        EXPECT_EQ(mapArguments(c.given), c.mapped);
    }
}

class CommandLine : public ::testing::Test {
protected:
    // The command line is state of the whole process and outlives a test, so each test of this
    // fixture puts back a list holding only the program name. Otherwise its parameters would still
    // be visible to tests that run later.
    void TearDown() override { setCommandLine(1, m_original); }
    // The array is exactly full: 15 characters and the terminating null. It is a writable member
    // because argv elements are char * and not const.
    char m_name[16] = "framework_tests";
    char *m_original[2] = {m_name, nullptr};
};

TEST_F(CommandLine, ParamCountAndParamStrSeeTheMappedList)
{
    // argv points into these strings, so they must stay alive and unchanged while it is used. Of
    // the five entries one is the program and one is empty, which leaves three parameters, and
    // ParamStr(1) is therefore argv[2].
    std::string words[] = {"prog", "", "10.0.0", "/My", "Results"};
    char *argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                    words[4].data(), nullptr};
    setCommandLine(5, argv);
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_EQ(ParamStr(1), "10.0.0");
    EXPECT_EQ(ParamStr(2), "/My");
    EXPECT_EQ(ParamStr(3), "Results");
    // An index past the end or below zero gives an empty string and raises nothing. Index 0 is the
    // path of the running executable, not the "prog" that argv[0] claims.
    EXPECT_EQ(ParamStr(4), "");
    EXPECT_EQ(ParamStr(-1), "");
    EXPECT_EQ(ParamStr(0), executablePath());
}

TEST_F(CommandLine, NoParameters)
{
    std::string empty;
    char *argv[] = {m_name, empty.data(), nullptr};
    setCommandLine(2, argv);
    EXPECT_EQ(ParamCount(), 0);
    EXPECT_EQ(ParamStr(1), "");
}

// ---- Paths ------------------------------------------------------------------------------------

TEST(ExecutablePath, IsThisTestProgram)
{
    const std::string path = executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // The comparison uses the name after the last slash, so renaming the test executable in the
    // build breaks this check.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "framework_tests");
}

TEST(ExtractFileDir, CutsAtTheLastSlash)
{
    // The result is everything before the last slash, with one exception for the root. In
    // "/a//Varkesh" the last slash is at index 3, which leaves "/a/". In "/Varkesh" it is at index
    // 0, where a plain cut would leave nothing, so "/" is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/local/bin/Varkesh", "/usr/local/bin"},
        {"/Varkesh", "/"},       // the root keeps its slash
        {"Varkesh", ""},         // no folder at all
        {"", ""},
        {"bin/Varkesh", "bin"},
        {"/a//Varkesh", "/a/"},  // only the last slash goes
        {"/a/b/", "/a/b"},       // trailing slashes are the caller's to remove
        {"/", "/"},
    };
    for (const auto &[path, folder] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ExtractFileDir(path), folder);
    }
}

// ---- I/O error texts ----------------------------------------------------------------------------

TEST(InOutErrorText, MapsErrnoToTheRunTimesTexts)
{
    // Several errno values share one text, and a code without a text of its own falls back to "I/O
    // error" and its number. The numbers written out here, such as 21 for EISDIR, are the Linux
    // values.
    const std::pair<int, std::string> cases[] = {
        {ENOENT, "File not found"},      {EACCES, "File access denied"},
        {EPERM, "File access denied"},   {EROFS, "File access denied"},
        {EMFILE, "Too many open files"}, {ENFILE, "Too many open files"},
        {ENOSPC, "Disk full"},           {EDQUOT, "Disk full"},
        {EIO, "I/O error 5"},            {EISDIR, "I/O error 21"},
        {EBUSY, "I/O error 16"},         {0, "I/O error 0"},
    };
    for (const auto &[code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(inOutErrorText(code), text);
    }
}

// ---- Text writer ----------------------------------------------------------------------------------

// The writer's unfinished file, if there is one.
std::string temporaryIn(const std::string &folder)
{
    // rfind with position 0 can match only at the very start, so this is a prefix test. With no
    // match the result is an empty string, which the tests use to tell that the temporary file has
    // gone.
    for (const std::string &name : folderEntries(folder)) {
        if (name.rfind(".trelvano-", 0) == 0)
            return folder + "/" + name;
    }
    return {};
}

// A missing file gives -1 and an empty one gives 0, so a test can tell a file not yet created from
// one created without content.
off_t sizeOf(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Runs body and gives the I/O error it raised: its code and message.
std::pair<int, std::string> ioErrorOf(const std::function<void()> &body)
{
    // Only EInOutError is caught. Another exception type passes through and fails the test instead
    // of being mistaken for an I/O error. A body that finishes gives code 0, so tables can list
    // success and failure in the same column.
    try {
        body();
    } catch (const EInOutError &error) {
        return {error.ErrorCode, error.what()};
    }
    return {0, "no error"};
}

// ---- Folder handle ------------------------------------------------------------------------------

std::string realPath(const std::string &path)
{
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free. The text for a missing path starts with a parenthesis and can never equal an absolute
    // path, so a failed lookup shows up as a readable mismatch.
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return "(no such path: " + path + ")";
    std::string result = resolved;
    std::free(resolved);
    return result;
}

TEST(Folder, OpensExactlyWhatJoiningANameWouldReach)
{
    // Both links have relative targets, which the system resolves from the folder holding the link
    // and not from the working directory. One leads to a folder and one to a file, because only
    // the first may be opened.
    TemporaryFolder folder;
    writeFile(folder.file("report.txt"), "x");
    ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", folder.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("report.txt", folder.file("filelink").c_str()), 0);

    const struct {
        std::string path;
        int error;           // 0: opened
        std::string reached; // realpath of the folder it opened
    } cases[] = {
        {folder.path(), 0, realPath(folder.path())},
        {folder.path() + "/", 0, realPath(folder.path())},
        {folder.file("sub"), 0, realPath(folder.file("sub"))},
        {folder.file("link"), 0, realPath(folder.file("sub"))}, // a link to a folder is that folder
        // Not opened: the path asked for, for a message.
        {folder.file("report.txt"), ENOTDIR, folder.file("report.txt")}, // a file given as folder
        {folder.file("filelink"), ENOTDIR, folder.file("filelink")},
        {folder.file("missing"), ENOENT, folder.file("missing")},
        {folder.file("report.txt/x"), ENOTDIR, folder.file("report.txt/x")},
        {"", 0, "/"},  // "" + PathDelim + name lies in the root, as ApplicationFolder means it
        {"/", 0, "/"},
        {".", 0, realPath(".")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("[" + c.path + "]");
        // The three values are checked together: an opened folder has error 0 and reports its
        // resolved path, while a refused one keeps the errno and the path as it was asked for. The
        // link case shows the difference, since it reports "sub" and not "link".
        const TFolder opened = openFolder(c.path);
        EXPECT_EQ(opened.isOpen(), c.error == 0);
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_EQ(opened.fullPath(), c.reached);
    }
    // The root already ends in a slash, so joining must not add a second one: the result is
    // "/_x.txt" and not "//_x.txt". Other folders do need the slash put in.
    EXPECT_EQ(openFolder("/").fullPathOf("_x.txt"), "/_x.txt");
    EXPECT_EQ(openFolder(folder.path()).fullPathOf("_x.txt"), realPath(folder.path()) + "/_x.txt");
    // A folder object that was never opened acts like a missing folder: it carries ENOENT, has an
    // empty path, and its duplicate is not open either.
    const TFolder none;
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(none.error(), ENOENT);
    EXPECT_EQ(none.fullPath(), "");
    EXPECT_FALSE(framework::duplicateFolder(none).isOpen());
}

// The folder is renamed and a link to another folder takes its name after it was opened: the
// files still go into the folder that was opened, and the other one stays empty.
TEST(Folder, FilesFollowTheOpenedFolderNotItsName)
{
    TemporaryFolder root;
    ASSERT_EQ(::mkdir(root.file("scans").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root.file("private").c_str(), 0700), 0);
    writeFile(root.file("scans/_10.0.0.txt"), "earlier");
    // The folder must be opened before the rename below. From here on the test relies on the open
    // folder and no longer on the name "scans".
    const TFolder folder = openFolder(root.file("scans"));
    ASSERT_TRUE(folder.isOpen());

    ASSERT_EQ(::rename(root.file("scans").c_str(), root.file("scans.moved").c_str()), 0);
    // The old name now leads to "private". A writer that went back to the path instead of using
    // the open folder would put its files there.
    ASSERT_EQ(::symlink(root.file("private").c_str(), root.file("scans").c_str()), 0);

    TTextFile full;
    full.Rewrite(folder, "_10.0.0.txt");
    full.WriteLn("full");
    // Checked before Close as well, because a temporary file created through the old name would
    // already be visible at this point.
    EXPECT_EQ(folderEntries(root.file("private")), std::vector<std::string>{});
    full.Close();
    TTextFile brief;
    brief.Rewrite(folder, "_10.0.0.dat");
    brief.Write(std::string(1000, 'x'));
    brief.Close();
    // One that fails is removed from the opened folder too.
    { TTextFile abandoned;
      // This writer goes out of scope without Close. Its 300 bytes are more than two 128-byte
      // blocks, so part of the data is already on disk and there is a real temporary file to
      // remove. The listing below would show it as a third name.
      abandoned.Rewrite(folder, "_other.txt");
      abandoned.Write(std::string(300, 'y')); }

    EXPECT_EQ(readFile(root.file("scans.moved/_10.0.0.txt")), "full\r\n");
    EXPECT_EQ(readFile(root.file("scans.moved/_10.0.0.dat")), std::string(1000, 'x'));
    EXPECT_EQ(folderEntries(root.file("scans.moved")),
              (std::vector<std::string>{"_10.0.0.dat", "_10.0.0.txt"}));
    EXPECT_EQ(folderEntries(root.file("private")), std::vector<std::string>{});
    // The path reported is where the folder is now, not the name it was opened by.
    EXPECT_EQ(folder.fullPath(), realPath(root.file("scans.moved")));
}

TEST(Folder, NamesBelowTheFolderStayInsideIt)
{
    TemporaryFolder root;
    ASSERT_EQ(::mkdir(root.file("sub").c_str(), 0755), 0);
    writeFile(root.file("afile"), "x");
    const TFolder folder = openFolder(root.path());
    const struct {
        std::string name;
        int error;
        std::string landsAt; // relative to the folder
    } cases[] = {
        {"sub/r.txt", 0, "sub/r.txt"},
        {"/r.txt", 0, "r.txt"},        // folder + "/" + "/r.txt" is still in the folder
        {"sub//r2.txt", 0, "sub/r2.txt"},
        {"missing/r.txt", ENOENT, ""},
        {"afile/r.txt", ENOTDIR, ""},
        {"sub/", EISDIR, ""},
        {"sub", EISDIR, ""},
        {"", ENOENT, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("[" + c.name + "]");
        TTextFile file;
        // Rewrite, Write and Close share one body, so an error counts whichever step raises it.
        // The text written is the requested name itself, so each file that lands can be traced to
        // its case.
        const auto [code, text] = ioErrorOf([&] {
            file.Rewrite(folder, c.name);
            file.Write(c.name);
            file.Close();
        });
        EXPECT_EQ(code, c.error) << text;
        if (c.error == 0) {
            EXPECT_EQ(readFile(root.file(c.landsAt)), c.name);
        }
    }
    // The full listings also prove that the refused names left nothing behind, neither a file nor
    // a temporary one.
    EXPECT_EQ(folderEntries(root.path()), (std::vector<std::string>{"afile", "r.txt", "sub"}));
    EXPECT_EQ(folderEntries(root.file("sub")), (std::vector<std::string>{"r.txt", "r2.txt"}));
}

TEST(Folder, FolderThatCouldNotBeOpenedGivesItsError)
{
    TemporaryFolder root;
    writeFile(root.file("afile"), "x");
    const struct {
        std::string path;
        std::pair<int, std::string> error;
    } cases[] = {
        {root.file("missing"), {ENOENT, "File not found"}},
        {root.file("afile"), {ENOTDIR, "I/O error 20"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TTextFile file;
        // Opening the folder raises nothing by itself. The error stays in the folder object and
        // comes out only when Rewrite is asked to create a file in it.
        EXPECT_EQ(ioErrorOf([&] { file.Rewrite(openFolder(c.path), "_x.txt"); }), c.error);
    }
    TTextFile file;
    EXPECT_EQ(ioErrorOf([&] { file.Rewrite(TFolder(), "_x.txt"); }),
              (std::pair<int, std::string>{ENOENT, "File not found"}));
    EXPECT_EQ(folderEntries(root.path()), std::vector<std::string>{"afile"});
}

TEST(TextFile, WritesExactBytesWithCrLf)
{
    TemporaryFolder folder;
    const std::string path = folder.file("_192.168.1.txt");
    TTextFile file;
    rewriteAt(file, path);
    // Only WriteLn adds the line end: WriteLn("") gives a bare CR LF and Write("") gives nothing.
    // The last two bytes are not valid UTF-8 and must reach the file unconverted.
    file.WriteLn("192.168.1.7:\t3\thost.example");
    file.WriteLn("192.168.1.12:\t0\t");
    file.Write("");
    file.WriteLn("");
    file.Write("\xe9\xff");
    file.Close();
    EXPECT_EQ(readFile(path),
              "192.168.1.7:\t3\thost.example\r\n192.168.1.12:\t0\t\r\n\r\n\xe9\xff");
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"_192.168.1.txt"});
}

TEST(TextFile, EmptyFileIsCreated)
{
    TemporaryFolder folder;
    TTextFile file;
    rewriteAt(file, folder.file("_x.dat"));
    file.Close();
    // Close puts the file in place even when nothing was written. Had it not appeared, the size
    // would be -1.
    EXPECT_EQ(sizeOf(folder.file("_x.dat")), 0);
}

TEST(TextFile, GoesToDiskIn128ByteBlocks)
{
    TemporaryFolder folder;
    const std::string path = folder.file("report.txt");
    TTextFile file;
    rewriteAt(file, path);
    const std::string temporary = temporaryIn(folder.path());
    ASSERT_FALSE(temporary.empty());

    // Only full blocks reach the disk while writing. The running totals are 127, 128, 228, 300 and
    // 344 bytes, which gives 0, 128, 128, 256 and 256 on disk. The last 88 bytes wait in memory
    // until Close.
    const struct {
        size_t write;
        off_t onDisk;
    } steps[] = {{127, 0}, {1, 128}, {100, 128}, {72, 256}, {44, 256}};
    std::string expected;
    char next = 'a';
    for (const auto &step : steps) {
        // Each chunk uses its own letter, so a block that is lost, repeated or out of order makes
        // the final comparison fail.
        const std::string chunk(step.write, next++);
        file.Write(chunk);
        expected += chunk;
        EXPECT_EQ(sizeOf(temporary), step.onDisk) << "after " << expected.size() << " bytes";
    }
    EXPECT_EQ(sizeOf(path), -1) << "the target appears only at Close";
    file.Close();
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(expected.size(), 344u);
    EXPECT_EQ(temporaryIn(folder.path()), "");
}

TEST(TextFile, ReplacesAnEarlierFileInFull)
{
    TemporaryFolder folder;
    const std::string path = folder.file("report.txt");
    // The earlier file is much longer than the five bytes that replace it, so an overwrite without
    // truncation would leave a visible tail.
    writeFile(path, std::string(1000, 'o'));
    TTextFile file;
    rewriteAt(file, path);
    file.WriteLn("new");
    EXPECT_EQ(readFile(path), std::string(1000, 'o')) << "untouched until Close";
    file.Close();
    EXPECT_EQ(readFile(path), "new\r\n");
}

TEST(TextFile, NewFileGetsTheUsualPermissions)
{
    TemporaryFolder folder;
    // The umask decides the result: 0666 without 022 is 0644. It belongs to the whole process, so
    // it is restored before the assertions, which may leave the test early.
    const mode_t previous = ::umask(022);
    TTextFile file;
    rewriteAt(file, folder.file("report.txt"));
    file.Close();
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("report.txt").c_str(), &info), 0);
    // st_mode also holds the file type, and the mask 07777 leaves only the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Mode, owner and group are compared as one value, so a single check covers everything a
// replacement has to carry over.
struct Ownership {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    bool operator==(const Ownership &) const = default;
};

// GoogleTest finds this function by its name and parameter type and uses it in failure messages.
// The mode is printed in octal, and the switch back to decimal keeps the ids readable.
void PrintTo(const Ownership &o, std::ostream *out)
{
    *out << std::oct << o.mode << std::dec << " " << o.uid << ":" << o.gid;
}

// lstat describes a link itself and not what it points to. A path that does not exist gives mode 0
// and both ids as -1, so a missing temporary file fails the comparison instead of matching by
// accident.
Ownership ownershipOf(const std::string &path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {info.st_mode & 07777, info.st_uid, info.st_gid};
}

// Replaces the report at path, which lies in folder: the new file, while it is written and once
// it has replaced the report, is what `expected` says.
void expectReplacedAs(const TemporaryFolder &folder, const std::string &path,
                      const Ownership &expected)
{
    TTextFile file;
    rewriteAt(file, path);
    // This check comes before the first WriteLn, so ownership and bits have to be right before any
    // content exists.
    EXPECT_EQ(ownershipOf(temporaryIn(folder.path())), expected) << "while it is written";
    file.WriteLn("new");
    file.Close();
    EXPECT_EQ(ownershipOf(path), expected);
    EXPECT_EQ(readFile(path), "new\r\n");
}

// A rewrite in place would have kept the earlier report's bits: the new file has them, and has
// them already while it is written, before any line could be read by someone the earlier report
// kept out.
TEST(TextFile, ReplacedReportKeepsItsPermissionBits)
{
    const mode_t previous = ::umask(022);
    // Some of these modes contain bits that the umask removes from a new file: 0666 would become
    // 0644 and 0622 would become 0600. The bits must therefore be set explicitly. Each mode
    // includes owner write, because a target without it may be refused outright.
    const mode_t modes[] = {0600, 0640, 0604, 0660, 0666, 0755, 0200, 0622};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(::testing::Message() << std::oct << mode);
        TemporaryFolder folder;
        const std::string path = folder.file("_10.0.0.txt");
        writeFile(path, "earlier");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const Ownership before = ownershipOf(path);
        expectReplacedAs(folder, path, before);
    }
    // A symbolic link is replaced by a new file: the bits of what it pointed to do not count.
    TemporaryFolder folder;
    writeFile(folder.file("elsewhere"), "x");
    ASSERT_EQ(::chmod(folder.file("elsewhere").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("elsewhere", folder.file("_10.0.0.txt").c_str()), 0);
    TTextFile file;
    rewriteAt(file, folder.file("_10.0.0.txt"));
    file.Close();
    ::umask(previous);
    // 0644 is what the umask gives a new file. A result of 0600 would mean the bits had been taken
    // through the link from "elsewhere".
    EXPECT_EQ(ownershipOf(folder.file("_10.0.0.txt")).mode, 0644u);
    EXPECT_EQ(ownershipOf(folder.file("elsewhere")).mode, 0600u);
}

// Root may give the new file away: the owner and group of another user's report stay.
TEST(TextFile, ReplacedReportKeepsItsOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    TemporaryFolder folder;
    const std::string path = folder.file("_10.0.0.txt");
    writeFile(path, "earlier");
    // The ids are plain numbers and need no matching account on the machine.
    ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const Ownership before{0600, 12345, 23456};
    ASSERT_EQ(ownershipOf(path), before);
    expectReplacedAs(folder, path, before);
}

// An ordinary user cannot give a file away: the new report is theirs, in the earlier report's
// group when they belong to it, with its bits; nothing fails for what it may not set.
TEST(TextFile, ReplacingAsAnOrdinaryUserKeepsWhatItMaySet)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kUser = 54321;
    constexpr gid_t kOwnGroup = 54321;
    constexpr gid_t kOtherGroup = 54322; // the user belongs to it
    TemporaryFolder folder;
    // mkdtemp creates the folder for its owner alone. The other user needs write permission on the
    // folder itself, since creating the temporary file and renaming it over the report are both
    // changes to the folder.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    // Owner and group are expected to go separate ways. In the first row the user is not in group
    // 0, so the new file gets their own group. In the second they belong to 54322, so the group
    // stays and only the owner changes.
    const struct {
        const char *name;
        Ownership earlier;
        Ownership replaced;
    } cases[] = {
        {"_a.txt", {0666, 0, 0}, {0666, kUser, kOwnGroup}},                 // root's, root's group
        {"_b.txt", {0664, 0, kOtherGroup}, {0664, kUser, kOtherGroup}},     // a group of the user's
        {"_c.txt", {0640, kUser, kOtherGroup}, {0640, kUser, kOtherGroup}}, // the user's own
    };
    for (const auto &c : cases) {
        writeFile(folder.file(c.name), "earlier");
        ASSERT_EQ(::chown(folder.file(c.name).c_str(), c.earlier.uid, c.earlier.gid), 0);
        ASSERT_EQ(::chmod(folder.file(c.name).c_str(), c.earlier.mode), 0);
    }
    const std::string dir = folder.path();
    EXPECT_CHILD_PASSES(runInChild([&](ChildReport &report) {
        const gid_t groups[] = {kOtherGroup};
        // The groups must be set before the user id, because a process that has given up root may
        // no longer change them. Real, effective and saved ids are all set. This happens in a
        // child, so the test itself stays root for the checks and the clean-up.
        if (::setgroups(1, groups) != 0 || ::setresgid(kOwnGroup, kOwnGroup, kOwnGroup) != 0 ||
            ::setresuid(kUser, kUser, kUser) != 0)
            return report.fail("could not become the user");
        for (const auto &c : cases) {
            const auto [code, text] = ioErrorOf([&] {
                TTextFile file;
                rewriteAt(file, dir + "/" + c.name);
                file.WriteLn("new");
                file.Close();
            });
            // A failure is recorded without leaving the loop, so one run reports all the cases
            // that failed.
            if (code != 0)
                report.fail(std::string(c.name) + ": " + text);
        }
    }));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ownershipOf(folder.file(c.name)), c.replaced);
        EXPECT_EQ(readFile(folder.file(c.name)), "new\r\n");
    }
}

TEST(TextFile, ReadOnlyTargetIsRefusedAndUnchanged)
{
    TemporaryFolder folder;
    const std::string path = folder.file("report.txt");
    writeFile(path, "earlier\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    TTextFile file;
    // Root passes access() on such a file; the permission bits still decide.
    EXPECT_EQ(ioErrorOf([&] { rewriteAt(file, path); }),
              (std::pair<int, std::string>{EACCES, "File access denied"}));
    EXPECT_EQ(readFile(path), "earlier\r\n");
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"report.txt"});
}

TEST(TextFile, SymbolicLinkIsReplacedNotFollowed)
{
    TemporaryFolder folder;
    const std::string other = folder.file("elsewhere.txt");
    const std::string path = folder.file("report.txt");
    writeFile(other, "keep me");
    ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
    TTextFile file;
    rewriteAt(file, path);
    file.WriteLn("sweep");
    file.Close();
    struct stat info {};
    // lstat is needed here: stat would follow a remaining link and report a regular file in either
    // case.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readFile(path), "sweep\r\n");
    EXPECT_EQ(readFile(other), "keep me");
}

TEST(TextFile, SymbolicLinkToAReadOnlyFileIsStillReplaced)
{
    TemporaryFolder folder;
    const std::string other = folder.file("elsewhere.txt");
    writeFile(other, "keep me");
    // The same mode on a plain target is refused with EACCES. Here it belongs to the file behind
    // the link, which is not the one being replaced, so Rewrite must go through.
    ASSERT_EQ(::chmod(other.c_str(), 0444), 0);
    ASSERT_EQ(::symlink(other.c_str(), folder.file("report.txt").c_str()), 0);
    TTextFile file;
    rewriteAt(file, folder.file("report.txt"));
    file.Close();
    EXPECT_EQ(readFile(folder.file("report.txt")), "");
    EXPECT_EQ(readFile(other), "keep me");
}

TEST(TextFile, MissingFolderIsFileNotFound)
{
    TemporaryFolder folder;
    TTextFile file;
    EXPECT_EQ(ioErrorOf([&] { rewriteAt(file, folder.file("missing/report.txt")); }),
              (std::pair<int, std::string>{ENOENT, "File not found"}));
    // The same object is used again after a failed Rewrite, so a failure must not leave it in a
    // state that changes the next attempt.
    EXPECT_EQ(ioErrorOf([&] { rewriteAt(file, ""); }),
              (std::pair<int, std::string>{ENOENT, "File not found"}));
    EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST(TextFile, FolderAsTargetIsAnIoError)
{
    TemporaryFolder folder;
    // A folder already has the report's name. The error is expected from Rewrite itself, not only
    // from Close after all the work is done.
    ASSERT_EQ(::mkdir(folder.file("report.txt").c_str(), 0755), 0);
    TTextFile file;
    EXPECT_EQ(ioErrorOf([&] { rewriteAt(file, folder.file("report.txt")); }),
              (std::pair<int, std::string>{EISDIR, "I/O error 21"}));
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"report.txt"});
}

TEST(TextFile, UseWithoutRewriteIsAnIoError)
{
    TTextFile file;
    // EBADF is 9 on Linux, so the two checks cover the same error once by its code and once by its
    // text.
    EXPECT_EQ(ioErrorOf([&] { file.WriteLn("x"); }).first, EBADF);
    EXPECT_EQ(ioErrorOf([&] { file.Close(); }).second, "I/O error 9");
}

TEST(TextFile, AbandonedFileLeavesNothingBehind)
{
    TemporaryFolder folder;
    const std::string path = folder.file("report.txt");
    writeFile(path, "earlier");
    {
        TTextFile file;
        rewriteAt(file, path);
        // 500 bytes fill three blocks of 128, so 384 bytes are in the temporary file when the
        // scope ends. The destructor must discard them and not finish the file as Close would.
        file.Write(std::string(500, 'x'));
    }
    EXPECT_EQ(readFile(path), "earlier");
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"report.txt"});
}

TEST(TextFile, RewriteOfAnOpenFileClosesItFirst)
{
    TemporaryFolder folder;
    TTextFile file;
    rewriteAt(file, folder.file("a.txt"));
    file.Write("first");
    // The second Rewrite completes a.txt as Close does, including the five bytes still in memory.
    // This differs from destroying an open writer, which drops its file.
    rewriteAt(file, folder.file("b.txt"));
    file.Write("second");
    file.Close();
    EXPECT_EQ(readFile(folder.file("a.txt")), "first");
    EXPECT_EQ(readFile(folder.file("b.txt")), "second");
}

// Runs check in a child process with its own mount namespace, where folder is a fresh tmpfs of
// the given options, so that a full disk or a read-only file system can be made without touching
// the machine.
ChildReport inPrivateTmpfs(const std::string &folder, const std::string &options,
                           const std::function<void(ChildReport &, const std::string &)> &check)
{
    return runInChild([&](ChildReport &report) {
        // The order matters. The child first gets its own mount namespace, then makes every mount
        // in it private so that nothing spreads back to the machine, and only then mounts the
        // tmpfs. These calls need privileges, so a refusal skips the test instead of failing it.
        // The tmpfs goes away with the namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return report.skip(std::string("no private mount namespace with a tmpfs here: ") +
                               std::strerror(errno));
        check(report, folder);
    });
}

TEST(TextFile, DiskFullKeepsTheEarlierFileAndLeavesNoTemporary)
{
    TemporaryFolder folder;
    EXPECT_CHILD_PASSES(inPrivateTmpfs(folder.path(), "size=16k", [](ChildReport &report,
                                                                      const std::string &dir) {
        const std::string path = dir + "/_10.0.0.txt";
        writeFile(path, "earlier report\r\n");
        // The writer is declared outside the body, so it still exists when the folder is listed
        // below. The temporary file must therefore be removed when the error is raised, not later
        // by the destructor.
        TTextFile file;
        // Each line takes 58 bytes with its CR LF, so 2000 lines come to 116000 bytes, far more
        // than the 16 KiB file system holds. The error may come from any WriteLn.
        const auto [code, text] = ioErrorOf([&] {
            rewriteAt(file, path);
            for (int line = 0; line < 2000; ++line)
                file.WriteLn("10.0.0.1:\t-1\t???  padding to fill the small disk quickly");
            file.Close();
        });
        report.check(code == ENOSPC && text == "Disk full",
                     "error " + std::to_string(code) + " " + text);
        report.check(readFile(path) == "earlier report\r\n", "earlier report changed");
        report.check(folderEntries(dir) == std::vector<std::string>{"_10.0.0.txt"},
                     "something left in the folder");
    }));
}

TEST(TextFile, ReadOnlyFolderIsFileAccessDenied)
{
    TemporaryFolder folder;
    // The same check serves both ways of making the folder unwritable. It compares only the text,
    // because permission bits give EACCES and a read-only file system gives EROFS, and both read
    // "File access denied".
    const auto check = [](ChildReport &report, const std::string &dir) {
        TTextFile file;
        const auto [code, text] = ioErrorOf([&] { rewriteAt(file, dir + "/_new.txt"); });
        report.checkEq(text, std::string("File access denied"), "new file");
        // The existing file is refused too, even if its own bits allow writing, because its
        // replacement has to be created in the folder.
        const auto [code2, text2] = ioErrorOf([&] { rewriteAt(file, dir + "/_old.txt"); });
        report.checkEq(text2, std::string("File access denied"), "existing file");
        report.check(readFile(dir + "/_old.txt") == "earlier", "earlier report changed");
        report.check(folderEntries(dir) == std::vector<std::string>{"_old.txt"},
                     "something left in the folder");
    };
    if (::geteuid() != 0) {
        // An ordinary user: the folder's own permission bits are enough.
        writeFile(folder.file("_old.txt"), "earlier");
        ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
        ChildReport report;
        check(report, folder.path());
        EXPECT_CHILD_PASSES(report);
        ::chmod(folder.path().c_str(), 0755);
        return;
    }
    // Root writes into any folder whatever its bits; a read-only file system stops it too.
    EXPECT_CHILD_PASSES(inPrivateTmpfs(folder.path(), "size=64k", [&](ChildReport &report,
                                                                       const std::string &dir) {
        // The earlier file must be written before the remount, after which nothing on this file
        // system can be changed.
        writeFile(dir + "/_old.txt", "earlier");
        if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return report.fail(std::string("cannot remount the tmpfs read-only: ") +
                               std::strerror(errno));
        check(report, dir);
    }));
}

} // namespace

// reserveOpenFiles raises the soft limit as far as the hard limit allows, and counts the
// descriptors already open against it. Each case runs in a child, whose limits may be set for good.
TEST(ReserveOpenFiles, RaisesTheSoftLimitWithinTheHardLimit)
{
    const struct {
        const char *what;
        // An rlimit lists the soft limit first and the hard limit second, so {32, 4096} starts
        // with room for 32 descriptors that may be raised to 4096.
        rlimit limits;
        int alreadyOpen; // inherited from a careless parent, say
        unsigned long needed;
        bool accepted;
    } cases[] = {
        {"raises the soft limit up to the hard limit", {32, 4096}, 0, 600, true},
        {"refuses when the hard limit leaves too little", {32, 100}, 0, 600, false},
        {"room to spare", {200, 200}, 0, 150, true},
        {"counts descriptors already open", {200, 200}, 100, 150, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_CHILD_PASSES(runInChild([&c](ChildReport &report) {
            if (::setrlimit(RLIMIT_NOFILE, &c.limits) != 0)
                return report.skip(std::string("cannot set the open-file limits here: ") +
                                   std::strerror(errno));
            // The descriptors are left open on purpose, so that they still count when the limit is
            // reserved. In the last case 100 open and 150 needed make 250, above the hard limit of
            // 200, although 150 alone would fit.
            for (int i = 0; i < c.alreadyOpen; ++i)
                if (::open("/dev/null", O_RDONLY) < 0)
                    return report.fail("could not open /dev/null");
            unsigned long limit = 0;
            report.checkEq(reserveOpenFiles(c.needed, limit), c.accepted, "accepted");
            rlimit now{};
            ::getrlimit(RLIMIT_NOFILE, &now);
            report.checkEq(now.rlim_max, c.limits.rlim_max, "hard limit");
            // The limit handed back must be the one really in force, whether or not the request
            // was accepted. In the refused case with {32, 100} both values end at 100, so the soft
            // limit is raised as far as it goes even then.
            report.checkEq(now.rlim_cur, rlim_t(limit), "soft limit against the one given");
            // An accepted limit is checked as a range, because the exact figure may include
            // descriptors the process already had open. For the first case it has to lie between
            // 600 and 4096.
            if (c.accepted)
                report.check(limit >= c.needed + static_cast<unsigned long>(c.alreadyOpen) &&
                                 limit <= c.limits.rlim_max,
                             "limit given as " + std::to_string(limit));
            else
                report.checkEq(limit, static_cast<unsigned long>(c.limits.rlim_max), "limit given");
        }));
    }
}
