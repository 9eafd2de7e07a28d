/*
 * Runs the tray icon, its menu and the start and end of the web service behind it. OlvaTaskInit
 * starts the service and records exit code 1 when it fails. OlvaTaskExit closes the service once,
 * guarded by the icon's closed flag, then removes and destroys the icon and leaves the event loop.
 * The icon's destructor closes the service itself when no exit has done so.
 */
#include "utaskbar/olva_taskbar_icon.h"

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "base/logger.h"
#include "ukit/olva_mgr.h"
#include "ukit/version.h"
#include "utaskbar/local_pages.h"
#include "utaskbar/modal_box.h"

OlvaTaskBarIcon* g_taskBarIcon = nullptr;
// Stays -1 until a failed start sets 1 or a chosen exit sets 0; MyApp::OnRun and OnExit return it.
int g_exit_code = -1;

namespace {

constexpr const char* kCaption = "vude";
constexpr const char* kSelfTestPage = "/test/index.html";
constexpr const char* kHelpPage = "/doc/index.html";

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(OlvaTaskBarIcon, wxTaskBarIcon)
    EVT_MENU(OlvaTaskBarIcon::kMenuAbout, OlvaTaskBarIcon::OnMenuOpenAbout)
    EVT_MENU(OlvaTaskBarIcon::kMenuSelfTest, OlvaTaskBarIcon::OnMenuOpenIndex)
    EVT_MENU(OlvaTaskBarIcon::kMenuHelp, OlvaTaskBarIcon::OnMenuOpenHelp)
    EVT_MENU(OlvaTaskBarIcon::kMenuExit, OlvaTaskBarIcon::OnMenuExit)
    EVT_TASKBAR_LEFT_DCLICK(OlvaTaskBarIcon::OnLeftButtonDClick)
wxEND_EVENT_TABLE()
// clang-format on

OlvaTaskBarIcon::OlvaTaskBarIcon() = default;

OlvaTaskBarIcon::~OlvaTaskBarIcon()
{
    log_inoutto trace("~OlvaTaskBarIcon", 3, "olva server", "", "");
    // closed_ set by OlvaTaskExit keeps close_uWeb from running a second time here.
    if (!closed_) {
        uWebMgr.close_uWeb();
        logger(-1, "userver", "", " close taskbar");
        closed_ = true;
    }
    // Clearing the global keeps later exit paths away from the destroyed icon.
    if (g_taskBarIcon == this)
        g_taskBarIcon = nullptr;
}

void OlvaTaskBarIcon::ShowBalloon(const std::string&, const std::string&, unsigned, int) {}

wxMenu* OlvaTaskBarIcon::CreatePopupMenu()
{
    closed_ = false;
    auto* menu = new wxMenu;
    menu->Append(kMenuAbout, wxString::FromUTF8("关于"));
    menu->AppendSeparator();
    menu->Append(kMenuSelfTest, wxString::FromUTF8("自检测试"));
    menu->AppendSeparator();
    menu->Append(kMenuHelp, wxString::FromUTF8("帮助(html格式)"));
    menu->AppendSeparator();
    menu->AppendSeparator();
    menu->Append(kMenuExit, wxString::FromUTF8("退出"));
    return menu;
}

void OlvaTaskBarIcon::OnLeftButtonDClick(wxTaskBarIconEvent&) {}

void OlvaTaskBarIcon::OnMenuOpenAbout(wxCommandEvent&)
{
    // The version fills the first %s; the second gets an empty string.
    const wxString text = wxString::Format(wxString::FromUTF8("   软件版本(%s)\t\t\n      %s\t\t\t\t"),
                                           kOlvaVersion, "");
    wxMessageDialog box(nullptr, text, kCaption, wxOK | wxICON_INFORMATION);
    show_modal(box);
}

void OlvaTaskBarIcon::OnMenuOpenIndex(wxCommandEvent&)
{
    open_local_page(kSelfTestPage);
}

void OlvaTaskBarIcon::OnMenuOpenHelp(wxCommandEvent&)
{
    open_local_page(kHelpPage);
}

void OlvaTaskBarIcon::OnMenuExit(wxCommandEvent&)
{
    log_inoutto trace("OnMenuExit", 3, "olva server", "", "");
    wxMessageDialog box(nullptr, wxString::FromUTF8("    是否退出系统？   \n  选择Yes，本软件会退出    \n"),
                        kCaption, wxYES_NO | wxICON_QUESTION);
    // A stop signal closes the box and has already shut everything down.
    if (show_modal(box) == wxID_YES) {
        logger(-1, "olva server", "", "  menu yes");
        // Setting the code after OlvaTaskExit is enough: ExitMainLoop only asks the loop to end,
        // and OnRun reads the code once it has.
        OlvaTaskExit();
        g_exit_code = 0;
    }
}

int OlvaTaskInit()
{
    log_inoutto trace("OlvaTaskInit", 3, "olva server", "", "");
    // Clearing closed_ first lets OlvaTaskExit or the destructor close the service this start
    // opens.
    if (g_taskBarIcon)
        g_taskBarIcon->set_closed(false);
    const int result = uWebMgr.init_uWeb();
    // Any nonzero result of init_uWeb becomes exit code 1.
    if (result != 0)
        g_exit_code = 1;
    return result;
}

void OlvaTaskExit()
{
    log_inoutto trace("OlvaTaskExit", 3, "olva server", "", "");
    // closed_ keeps the service from being closed again by the icon's destructor.
    if (g_taskBarIcon && !g_taskBarIcon->closed()) {
        logger(-1, "olva server", "", " OlvaTaskExit++");
        uWebMgr.close_uWeb();
        logger(-1, "olva server", "", " OlvaTaskExit--");
        g_taskBarIcon->set_closed(true);
    }
    if (g_taskBarIcon) {
        // This may run inside the icon's own menu handler: the toolkit
        // deletes it once the handler has returned.
        g_taskBarIcon->RemoveIcon();
        g_taskBarIcon->Destroy();
        // With the global null, a second exit from a signal or the menu skips the icon and only
        // asks the loop to end.
        g_taskBarIcon = nullptr;
    }
    // Nothing of the program is left to show. Outside the event loop (a
    // failed start) this does nothing and MyApp::OnRun does not enter it.
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}
