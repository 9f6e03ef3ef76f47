// The desktop notification on Windows: a balloon ("N of 254 answered", the reports' folder) from
// an icon of ours in the notification area; clicking it opens the folder in Explorer. shell32
// and ole32 are loaded at run time from the system folder, as every library beyond the few the
// program imports.

#include "framework/desktop_notice.h"

#include "framework/form.h"
#include "framework/framework_internal.h"
#include "framework/windows/win32_internal.h"
#include "socket/windows/system_library.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

constexpr char kNoticeClass[] = "TrelvanoNotice";
constexpr UINT kIconMessage = WM_APP + 2;
constexpr UINT kIconId = 1;

// The balloon lives only as long as its icon, and the icon as long as this process: so the
// process stays, its window already closed, until the balloon times out, is closed or clicked,
// but never longer than this. Windows shows a balloon for 5 s unless the user asked for longer;
// a user away from the keyboard gets it cut short rather than a program that does not end.
constexpr ULONGLONG kLongestStayMs = 10000;

using ShellNotifyIconFn = BOOL(WINAPI *)(DWORD, NOTIFYICONDATAW *);
using ShellExecuteExFn = BOOL(WINAPI *)(SHELLEXECUTEINFOW *);
using CoInitializeExFn = HRESULT(WINAPI *)(void *, DWORD);
using CoUninitializeFn = void(WINAPI *)();

// The entries of shell32 and ole32 that the notice needs, or null. Never unloaded: Explorer may
// still be started from a thread of shell32's when the click's call has returned.
struct Shell {
    ShellNotifyIconFn notifyIcon = nullptr;
    ShellExecuteExFn execute = nullptr;
    CoInitializeExFn initialiseCom = nullptr;
    CoUninitializeFn uninitialiseCom = nullptr;
};

const Shell &shell()
{
    static const Shell entries = [] {
        Shell found;
        if (HMODULE library = loadSystemLibrary(L"shell32.dll")) {
            found.notifyIcon = systemEntry<ShellNotifyIconFn>(library, "Shell_NotifyIconW");
            found.execute = systemEntry<ShellExecuteExFn>(library, "ShellExecuteExW");
        }
        if (HMODULE library = loadSystemLibrary(L"ole32.dll")) {
            found.initialiseCom = systemEntry<CoInitializeExFn>(library, "CoInitializeEx");
            found.uninitialiseCom = systemEntry<CoUninitializeFn>(library, "CoUninitialize");
        }
        return found;
    }();
    return entries;
}

std::wstring wideOf(const std::string &text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// Into a fixed field of the shell's record; a text too long for it ends in an ellipsis, never in
// half a character.
template <size_t N> void copyInto(wchar_t (&field)[N], std::wstring_view text)
{
    size_t length = text.size();
    const bool cut = length >= N;
    if (cut) {
        length = N - 2;
        if (IS_HIGH_SURROGATE(text[length - 1]))
            --length;
    }
    text.copy(field, length);
    if (cut)
        field[length++] = L'\x2026';
    field[length] = L'\0';
}

// The folder in Explorer: the folder alone handed over, verb "explore", which folders have, and
// with a closing backslash, so that the path names no file that could be run in its place. COM
// first, as the shell asks of its callers; the call waits for the start, as the process ends
// right after it.
void openFolder(HWND owner, std::wstring folder)
{
    if (shell().execute == nullptr)
        return;
    if (folder.empty() || folder.back() != L'\\')
        folder += L'\\';
    const bool com = shell().initialiseCom != nullptr && shell().uninitialiseCom != nullptr &&
                     SUCCEEDED(shell().initialiseCom(
                         nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof open;
    open.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    open.hwnd = owner;
    open.lpVerb = L"explore";
    open.lpFile = folder.c_str();
    open.nShow = SW_SHOWNORMAL;
    shell().execute(&open);
    if (com)
        shell().uninitialiseCom();
}

struct WindowDestroyer {
    void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// Our icon in the notification area, from NIM_ADD to NIM_DELETE.
class TrayIcon {
public:
    explicit TrayIcon(HWND window) : m_window(window) {}
    TrayIcon(const TrayIcon &) = delete;
    TrayIcon &operator=(const TrayIcon &) = delete;
    ~TrayIcon()
    {
        if (m_added) {
            NOTIFYICONDATAW data = record();
            shell().notifyIcon(NIM_DELETE, &data);
        }
    }

    bool add(HICON icon)
    {
        NOTIFYICONDATAW data = record();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kIconMessage;
        data.hIcon = icon;
        constexpr wchar_t tip[] = L"Trelvano";
        static_assert(sizeof tip <= sizeof data.szTip);
        std::copy(std::begin(tip), std::end(tip), data.szTip);
        m_added = shell().notifyIcon(NIM_ADD, &data) != FALSE;
        if (!m_added)
            return false;
        // Events in the lParam's low word, whatever the Windows.
        data.uVersion = NOTIFYICON_VERSION_4;
        shell().notifyIcon(NIM_SETVERSION, &data);
        return true;
    }

    bool showBalloon(const std::wstring &title, const std::wstring &text)
    {
        NOTIFYICONDATAW data = record();
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_INFO;
        copyInto(data.szInfoTitle, title);
        copyInto(data.szInfo, text);
        return shell().notifyIcon(NIM_MODIFY, &data) != FALSE;
    }

private:
    NOTIFYICONDATAW record() const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = m_window;
        data.uID = kIconId;
        return data;
    }

    HWND m_window;
    bool m_added = false;
};

class Notice {
public:
    explicit Notice(std::wstring folder) : m_folder(std::move(folder)) {}
    Notice(const Notice &) = delete;
    Notice &operator=(const Notice &) = delete;

    // The icon and its balloon; false where the desktop has no notification area to take them.
    bool show(const std::wstring &title, const std::wstring &text)
    {
        static const bool registered = [] {
            framework::registerWindowClass(kNoticeClass, windowProc, nullptr);
            return true;
        }();
        (void)registered;
        m_window.reset(CreateWindowExA(0, kNoticeClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       framework::instance(), this));
        if (!m_window)
            return false;
        m_icon = std::make_unique<TrayIcon>(m_window.get());
        return m_icon->add(programIcon()) && m_icon->showBalloon(title, text);
    }

    bool over() const { return m_over; }

private:
    static HICON programIcon()
    {
        if (TForm *form = framework::mainForm()) {
            if (HICON icon = framework::Access::impl(*form).smallIcon)
                return icon;
        }
        return LoadIconA(nullptr, IDI_APPLICATION);
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto *notice = static_cast<Notice *>(framework::windowObject(window, message, lParam));
        if (notice == nullptr || message != kIconMessage)
            return DefWindowProcA(window, message, wParam, lParam);
        switch (LOWORD(lParam)) {
        case NIN_BALLOONUSERCLICK:
        case NIN_SELECT:
        case NIN_KEYSELECT:
            openFolder(window, notice->m_folder);
            notice->m_over = true;
            break;
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
            notice->m_over = true;
            break;
        default:
            break;
        }
        return 0;
    }

    std::wstring m_folder;
    UniqueWindow m_window;
    std::unique_ptr<TrayIcon> m_icon; // deleted before its window
    bool m_over = false;
};

std::unique_ptr<Notice> g_notice;
ULONGLONG g_noticeShownAt = 0;

} // namespace

void ShowDesktopNotice(const std::string &summary, const std::string &folder)
{
    if (framework::isHeadless() || shell().notifyIcon == nullptr)
        return;
    const std::wstring path = wideOf(folder);
    auto notice = std::make_unique<Notice>(path);
    if (!notice->show(wideOf(summary), wideOf(kNoticeFolderLead) + path))
        return;
    g_notice = std::move(notice);
    g_noticeShownAt = GetTickCount64();
}

void framework::loadDesktopNoticeLibraries()
{
    shell();
}

void framework::awaitDesktopNotice()
{
    if (!g_notice)
        return;
    const ULONGLONG deadline = g_noticeShownAt + kLongestStayMs;
    for (;;) {
        MSG message;
        while (!g_notice->over() && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        const ULONGLONG now = GetTickCount64();
        if (g_notice->over() || now >= deadline)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
    g_notice.reset();
}
