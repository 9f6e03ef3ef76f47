#pragma once
// The form the framework's tests build on every platform: a window set up as the program's own
// (caption, place, client size, fixed single border, hourglass, font, icon), a hidden gauge over
// 0..255, a progress bar over 0..10 and a timer that is off.

#include "framework/controls.h"
#include "framework/timer.h"
#include "framework/form.h"

class DesignedForm : public TForm {
public:
    DesignedForm() : Gauge1(*this), ProgressBar1(*this), Timer1(*this)
    {
        SetCaption("Trelvano");
        SetPosition(100, 100);
        SetClientSize(320, 121);
        SetFixedSingleBorder();
        SetCursor(crHourGlass);
        SetFont("MS Sans Serif", 11);
        SetIconResource("MAINICON");
        Gauge1.SetBounds(8, 40, 300, 20);
        Gauge1.SetCursor(crHourGlass);
        Gauge1.SetRange(0, 255);
        Gauge1.SetVisible(false);
        ProgressBar1.SetBounds(10, 16, 300, 20);
        ProgressBar1.SetCursor(crHourGlass);
        ProgressBar1.SetRange(0, 10);
    }
    TGauge Gauge1;
    TProgressBar ProgressBar1;
    TTimer Timer1;
};
