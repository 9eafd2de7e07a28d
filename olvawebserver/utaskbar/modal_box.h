// The program's modal boxes: the failed start's warning, the first-run
// question, the About box and the exit confirmation. A box runs a loop of
// its own, which would keep the program alive after a stop signal. GUI
// thread only.
#pragma once

class wxMessageDialog;

// Shows box and returns its answer (wxID_CANCEL, without showing it, once
// a stop signal has come).
int show_modal(wxMessageDialog& box);

// A stop signal has come: the box shown is closed as its window's close
// button does, and no box is shown from now on.
void close_boxes_for_stop();

// Whether close_boxes_for_stop has run.
bool stop_signalled();
