/*
 * Remembers the box on screen so that a stop signal can close it, and answers wxID_CANCEL for
 * every box after the stop.
 */
#include "utaskbar/modal_box.h"

#include <wx/msgdlg.h>

#include <glib-object.h>

namespace {

wxMessageDialog* g_box = nullptr;
bool g_stop_signalled = false;

}  // namespace

int show_modal(wxMessageDialog& box)
{
    if (g_stop_signalled)
        return wxID_CANCEL;
    g_box = &box;
    const int answer = box.ShowModal();
    g_box = nullptr;
    return answer;
}

void close_boxes_for_stop()
{
    g_stop_signalled = true;
    // Emitting close ends the box's own loop as its close button would.
    if (g_box && g_box->GetHandle())
        g_signal_emit_by_name(g_box->GetHandle(), "close");
}

bool stop_signalled()
{
    return g_stop_signalled;
}
