#pragma once
// The controls placed on a form: the progress bar and the gauge.

#include "framework/classes.h"

#include <memory>

class TForm;
namespace framework {
struct Access;
}

enum TCursor { crDefault, crHourGlass };

// A control placed on a form; the form owns it.
class TControl : public TObject {
public:
    ~TControl() override;
    TControl(const TControl &) = delete;
    TControl &operator=(const TControl &) = delete;
    void SetBounds(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    void SetTop(int top);
    int Width() const;
    int Height() const;
    bool Visible() const;
    void SetVisible(bool visible);
    void SetCursor(TCursor cursor);

    struct Impl;
protected:
    explicit TControl(std::unique_ptr<Impl> impl);
    friend struct framework::Access;
    std::unique_ptr<Impl> m_impl;
};

// Horizontal progress bar, no text.
class TProgressBar : public TControl {
public:
    explicit TProgressBar(TForm &owner);
    int Min() const;
    int Max() const;
    void SetRange(int min, int max);
    int Position() const;
    void SetPosition(int position);
};

// Horizontal gauge: black bar on white, single border, centred whole percent ("%d%%"),
// repainted at once when the shown percentage changes.
class TGauge : public TControl {
public:
    explicit TGauge(TForm &owner);
    int MinValue() const;
    int MaxValue() const;
    void SetRange(int minValue, int maxValue);
    int Progress() const;
    void SetProgress(int progress);
    int PercentDone() const;
    // Headless on a terminal, the progress line counts this gauge over all its passes (a pass
    // starts again where the progress goes back) as one job of `steps` steps, from 0 to 100%;
    // the gauge itself is unchanged. 0, the default: each pass shows the gauge's percentage.
    void setTerminalTotal(int steps);
};
