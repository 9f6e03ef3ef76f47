// The Windows layers below the echo client and the window: WinSock loading, addresses, the
// tick, paths, the text writer with the system's error codes, titles and the error box text.

#include "framework/application.h"
#include "framework/error_box.h"
#include "framework/sysutils.h"
#include "probe/utils.h"
#include "socket/addresses.h"
#include "socket/socket_startup.h"
#include "socket/tick.h"
#include "text_file_at.h"
#include "framework/windows/native.h"
#include "socket/windows/winsock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Winsock, MissingLibraryIsRefused)
{
    WinsockApi api;
    // A failed load returns false and leaves the table's entries null, which is how
    // winsockStartupProblem can tell it from a loaded one.
    EXPECT_FALSE(loadWinsock(L"no_such_ws2_32.dll", api));
    EXPECT_EQ(api.socket, nullptr);
    EXPECT_EQ(api.startup, nullptr);
    // What main prints before it ends with 1.
    EXPECT_EQ(winsockStartupProblem(api), "Error loading Socket interface (ws2_32.dll)!");
}

TEST(Winsock, StartupLoadsOnceWithTheResolver)
{
    // An empty string means success; anything else would be the text of the problem.
    EXPECT_EQ(socketLayerStartup(), "");
    const WinsockApi &api = winsock();
    EXPECT_NE(api.socket, nullptr);
    EXPECT_NE(api.getAddrInfo, nullptr);
    // Again: the same table, not loaded a second time.
    EXPECT_EQ(socketLayerStartup(), "");
    // Compares addresses, not contents: the reference taken after the first startup must still
    // name the table in use.
    EXPECT_EQ(&winsock(), &api);
    EXPECT_EQ(winsockStartupProblem(api), "");
}

TEST(Addresses, ResolveLiteralsOfBothFamilies)
{
    TVarSin sin;
    // Zero is success. The same `sin` is used for all the calls below, so each one has to
    // overwrite what the one before it left.
    ASSERT_EQ(resolveToVarSin("192.0.2.7", "0", AF_INET, SOCK_DGRAM, IPPROTO_UDP, true, sin), 0);
    // 2 is AF_INET; 23 further down is the Windows value of AF_INET6.
    EXPECT_EQ(sinFamily(sin), 2);
    EXPECT_EQ(GetSinIP(sin), "192.0.2.7");
    // WinSock's own reading would take 010 for eight.
    ASSERT_EQ(resolveToVarSin("010.77.1.5", "0", AF_INET, SOCK_DGRAM, IPPROTO_UDP, true, sin), 0);
    EXPECT_EQ(GetSinIP(sin), "10.77.1.5");
    EXPECT_NE(resolveToVarSin("0x0a.77.1.5", "0", AF_INET, SOCK_DGRAM, IPPROTO_UDP, true, sin), 0);
    // With AF_UNSPEC the literal itself decides the family.
    ASSERT_EQ(resolveToVarSin("2001:db8::1", "0", AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP, true, sin), 0);
    EXPECT_EQ(sinFamily(sin), 23);
    EXPECT_EQ(GetSinIP(sin), "2001:db8::1");
    EXPECT_NE(resolveToVarSin(std::string("1.2.3.4\0x", 9), "0", AF_UNSPEC, SOCK_DGRAM,
                              IPPROTO_UDP, true, sin), 0);
    // The failed call has cleared the family, which was 23 after the IPv6 literal.
    EXPECT_EQ(sinFamily(sin), 0);
}

// `hostOrder` holds the first part of the address in its top byte and is not looked at when
// `valid` is false.
struct InetCase {
    const char *text;
    bool valid;
    uint32_t hostOrder;
};

TEST(Addresses, InetAddrReadsDecimalPartsAndTheShortForms)
{
    // In a short form the last part takes all the remaining bytes: in 10.1.7 the 7 fills the lower
    // 16 bits, in 127.1 the 1 fills the lower 24.
    const InetCase cases[] = {
        {"192.168.1.7", true, 0xC0A80107},
        {"10.1.7", true, 0x0A010007},   // short form: the last part fills the rest
        {"127.1", true, 0x7F000001},
        {"010.77.1.5", true, 0x0A4D0105}, // decimal, never octal
        {"0x0a.1.2.3", false, 0},         // no hex
        {"255.255.255.255", false, 0},  // equals INADDR_NONE
        {"256.1.1.1", false, 0},
        {"host.lab.test", false, 0},
    };
    for (const InetCase &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<uint32_t> value = InetAddr(c.text);
        // Ends the test on a mismatch, so the dereference below is reached only with a value
        // present.
        ASSERT_EQ(value.has_value(), c.valid);
        if (c.valid) {
            // InetAddr returns network order, so the bytes are read as they lie in memory: C0, A8,
            // 01, 07 for 192.168.1.7. Put together by shifts, they compare the same on any byte
            // order.
            const auto *bytes = reinterpret_cast<const unsigned char *>(&*value);
            EXPECT_EQ(uint32_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3], c.hostOrder);
        }
    }
}

TEST(Tick, CounterToMillisecondsTruncates)
{
    // The arguments are the counter and its frequency per second. At 10,000,000 a millisecond is
    // 10,000 counts, so 9,999 gives 0 and 12,345,678 gives 1234, not 1235.
    EXPECT_EQ(millisecondsOfCounter(0, 10'000'000), 0);
    EXPECT_EQ(millisecondsOfCounter(9'999, 10'000'000), 0);
    EXPECT_EQ(millisecondsOfCounter(10'000, 10'000'000), 1);
    EXPECT_EQ(millisecondsOfCounter(12'345'678, 10'000'000), 1234);
    // Beyond 2^32 ms: no overflow of counter * 1000 on the way.
    const int64_t frequency = 3'000'000'000;
    // About 1.29e16 counts, 3,000,000 for each millisecond. Times 1000 that would be 1.29e19,
    // above the 9.22e18 that int64_t holds, so the conversion must not multiply the whole counter
    // first.
    const int64_t counter = (int64_t(1) << 32) * (frequency / 1000) + 5 * (frequency / 1000);
    EXPECT_EQ(millisecondsOfCounter(counter, frequency), (int64_t(1) << 32) + 5);
}

TEST(Tick, DifferenceTable)
{
    // From 0xFFFFFFF0 to 16 it is 16 steps to the wrap and 16 after it, so 32. Going down without
    // leaving the upper half for the lower gives the plain distance, as in 500 to 400. The last
    // row also goes down by one, but crosses the halves and so counts as nearly a full turn.
    struct { uint32_t before, after, delta; } cases[] = {
        {100, 100, 0}, {100, 250, 150}, {0xFFFFFFF0u, 16, 32}, {500, 400, 100},
        {0x7FFFFFFFu, 0x7FFFFFF0u, 15}, // a step backwards counts by its size
        {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}, // from the upper half to the lower: a wrap
    };
    for (const auto &c : cases)
        EXPECT_EQ(TickDelta(c.before, c.after), c.delta) << c.before << " -> " << c.after;
    // The real tick: two readings in a row must lie less than a second apart, even if the counter
    // wraps between them.
    const uint32_t a = GetTick();
    const uint32_t b = GetTick();
    EXPECT_LT(TickDelta(a, b), 1000u);
}

TEST(Paths, ExtractFileDirDriveRules)
{
    struct { const char *path, *folder; } cases[] = {
        {"C:\\Tools\\scan.exe", "C:\\Tools"},
        {"C:\\scan.exe", "C:\\"},
        {"C:scan.exe", "C:"},
        {"\\\\server\\share\\scan.exe", "\\\\server\\share"},
        {"scan.exe", ""},
        {"C:\\Tools\\", "C:\\Tools"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExtractFileDir(c.path), c.folder) << c.path;
}

TEST(Paths, ApplicationFolderHasNoTrailingBackslash)
{
    const std::string folder = ApplicationFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '\\');
    EXPECT_TRUE(openFolder(folder).isOpen());
    // A prefix check: the program's path must go on with a backslash right after the folder, so
    // joining folder, backslash and name gives a usable path.
    EXPECT_EQ(executablePath().rfind(folder + "\\", 0), 0u);
}


TEST(CommandLine, ParametersFromTheWholeLine)
{
    // Replaces the process's own command line for the test. The empty pair is skipped and the
    // unquoted folder falls into two words, which makes three parameters.
    framework::setCommandLineText("\"C:\\a b\\Varkesh.exe\" \"\" 10.0.0 C:\\My  Results");
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_EQ(ParamStr(1), "10.0.0");
    EXPECT_EQ(ParamStr(2), "C:\\My");
    EXPECT_EQ(ParamStr(3), "Results");
    // An index past the last parameter gives an empty string, not an error.
    EXPECT_EQ(ParamStr(4), "");
    // Parameter 0 is the real path of the running program, not the first word of the line set
    // above.
    EXPECT_EQ(ParamStr(0), executablePath());
    // A new line replaces the earlier parameters completely.
    framework::setCommandLineText("Varkesh.exe");
    EXPECT_EQ(ParamCount(), 0);
}

TEST(Titles, FromTheExecutablesName)
{
    // The title is the name after the last backslash or colon, cut at its first dot. Its first
    // letter stays as it is and the others become small: VARKESH gives Varkesh, while my stays my.
    EXPECT_EQ(TApplication::titleOf("C:\\Tools\\Varkesh.exe"), "Varkesh");
    EXPECT_EQ(TApplication::titleOf("C:\\Tools\\VARKESH.EXE"), "Varkesh");
    EXPECT_EQ(TApplication::titleOf("C:\\x\\my.scan.tool.exe"), "my");
    EXPECT_EQ(TApplication::titleOf("D:ScanNER"), "Scanner");
}

TEST(ErrorBox, DotRule)
{
    // A dot is added after a letter or a digit, but not after an exclamation mark or another dot,
    // and an empty text stays empty.
    EXPECT_EQ(errorBoxText("File access denied"), "File access denied.");
    EXPECT_EQ(errorBoxText("I/O error 32"), "I/O error 32.");
    EXPECT_EQ(errorBoxText("Error loading Socket interface (ws2_32.dll)!"),
              "Error loading Socket interface (ws2_32.dll)!");
    EXPECT_EQ(errorBoxText("done."), "done.");
    EXPECT_EQ(errorBoxText(""), "");
}

TEST(InOutErrors, TextsOfTheSystemsCodes)
{
    // Codes with a text of their own give that text; the others appear as a number. So 112, the
    // system's own code for a full disk, stays a number, while 101 reads "Disk full".
    struct { int code; const char *text; } cases[] = {
        {2, "File not found"}, {3, "Invalid filename"}, {4, "Too many open files"},
        {5, "File access denied"}, {100, "Read beyond end of file"}, {101, "Disk full"},
        {106, "Invalid numeric input"}, {32, "I/O error 32"}, {112, "I/O error 112"},
        {123, "I/O error 123"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inOutErrorText(c.code), c.text);
}

// A fresh folder under the system's temporary folder, removed with what is in it.
class TextFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA ends its path with a backslash, so the name follows directly. The process
        // id keeps test programs running at the same time out of each other's folder.
        m_folder = std::string(temp) + "trv-textfile-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_folder.c_str(), nullptr);
    }
    void TearDown() override
    {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_folder + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string path = m_folder + "\\" + found.cFileName;
                // DeleteFileA refuses a read-only file, and one of the tests leaves such a file
                // behind. For the entries "." and ".." the deletion simply fails.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            } while (FindNextFileA(search, &found));
            // Closed before the folder is removed, because an open search would keep it in use.
            FindClose(search);
        }
        RemoveDirectoryA(m_folder.c_str());
    }
    std::string read(const std::string &path)
    {
        // Binary, so that \r\n reaches the comparison as written; text mode would turn it into \n.
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Counts every file in the folder whatever its name, so a leftover working file shows up
    // beside the report. Folders, "." and ".." included, are left out.
    int fileCount()
    {
        int count = 0;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_folder + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return 0;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                ++count;
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return count;
    }
    std::string m_folder;
};

TEST_F(TextFileTest, WritesLinesAcrossBufferBlocksAndReplacesAnEarlierFile)
{
    const std::string path = m_folder + "\\_10.0.0.txt";
    // The temporary stream closes at the end of the statement, so the file is no longer open when
    // rewriteAt gets to it.
    std::ofstream(path) << "an earlier, longer report that must vanish completely\n";
    std::string expected;
    TTextFile file;
    rewriteAt(file, path);
    for (int i = 1; i <= 40; ++i) {
        const std::string line = "10.0.0." + std::to_string(i) + ":\t-1\t???";
        file.WriteLn(line);
        expected += line + "\r\n";
    }
    file.Close();
    EXPECT_EQ(read(path), expected);
    EXPECT_EQ(fileCount(), 1); // no new file left behind
}

TEST_F(TextFileTest, EmptyFile)
{
    const std::string path = m_folder + "\\_10.0.0.dat";
    TTextFile file;
    rewriteAt(file, path);
    file.Close();
    EXPECT_EQ(read(path), "");
}

TEST_F(TextFileTest, ReadOnlyTargetIsAccessDeniedAndStaysUnchanged)
{
    const std::string path = m_folder + "\\_10.0.0.txt";
    std::ofstream(path) << "earlier";
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    TTextFile file;
    try {
        // The refusal has to come from opening the file, before any line is written.
        rewriteAt(file, path);
        FAIL() << "no error";
    } catch (const EInOutError &error) {
        EXPECT_EQ(error.ErrorCode, 5);
        EXPECT_STREQ(error.what(), "File access denied");
    }
    // Neither the content nor the number of files may change through the failed attempt.
    EXPECT_EQ(read(path), "earlier");
    EXPECT_EQ(fileCount(), 1);
}

TEST_F(TextFileTest, MissingFolderGivesTheSystemsCode)
{
    TTextFile file;
    try {
        rewriteAt(file, m_folder + "\\missing\\_10.0.0.txt");
        FAIL() << "no error";
    } catch (const EInOutError &error) {
        // 3 is the system's code for a path that isn't there, unlike 2 for a missing file.
        EXPECT_EQ(error.ErrorCode, 3);
        EXPECT_STREQ(error.what(), "Invalid filename");
    }
}

// While the folder is held nobody can rename or remove it, so nothing else can take its name;
// the reports go into it by path.
TEST_F(TextFileTest, HeldFolderCannotBeRenamedAndReceivesTheReports)
{
    const std::string moved = m_folder + "-moved";
    {
        // Lives until the inner block ends, and its destructor lets go of the folder.
        const TFolder folder = openFolder(m_folder);
        ASSERT_TRUE(folder.isOpen());
        EXPECT_EQ(folder.error(), 0);
        // Renaming and removing must both fail here; the file is written only afterwards, so it
        // isn't the reason for either.
        EXPECT_FALSE(MoveFileA(m_folder.c_str(), moved.c_str()));
        EXPECT_FALSE(RemoveDirectoryA(m_folder.c_str()));
        TTextFile file;
        file.Rewrite(folder, "_10.0.0.txt");
        file.WriteLn("10.0.0.1:\t-1\t???");
        file.Close();
        EXPECT_EQ(read(m_folder + "\\_10.0.0.txt"), "10.0.0.1:\t-1\t???\r\n");
        EXPECT_EQ(folder.fullPathOf("_10.0.0.txt"), folder.fullPath() + "\\_10.0.0.txt");
    }
    // Released: the folder may be renamed again.
    ASSERT_TRUE(MoveFileA(m_folder.c_str(), moved.c_str()));
    // Moved back, so that TearDown finds the folder under m_folder.
    ASSERT_TRUE(MoveFileA(moved.c_str(), m_folder.c_str()));
}

TEST_F(TextFileTest, OnlyAnExistingFolderOpens)
{
    const std::string file = m_folder + "\\afile";
    std::ofstream(file) << "x";
    EXPECT_FALSE(openFolder(file).isOpen());
    EXPECT_FALSE(openFolder(m_folder + "\\missing").isOpen());
    EXPECT_FALSE(openFolder("X:\\missing\\nowhere").isOpen());
    EXPECT_TRUE(openFolder(m_folder).isOpen());
    EXPECT_TRUE(openFolder(m_folder.substr(0, 2)).isOpen()); // "C:": that drive's root
    // A root keeps its backslash in fullPath, as C: alone would mean the drive's current folder.
    EXPECT_EQ(openFolder(m_folder.substr(0, 2)).fullPath(), m_folder.substr(0, 2) + "\\");
}

TEST_F(TextFileTest, AbandonedFileLeavesTheTargetAlone)
{
    const std::string path = m_folder + "\\_10.0.0.txt";
    std::ofstream(path) << "earlier";
    {
        TTextFile file;
        rewriteAt(file, path);
        // Written but not closed: the end of the block destroys the file object with its 300
        // characters.
        file.WriteLn(std::string(300, 'x'));
    } // never closed
    // The target is replaced only by Close. Without it the earlier content stays and the
    // destructor leaves no second file.
    EXPECT_EQ(read(path), "earlier");
    EXPECT_EQ(fileCount(), 1);
}

} // namespace
