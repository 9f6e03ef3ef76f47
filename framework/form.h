#pragma once
// A top-level window.

#include "framework/classes.h"
#include "framework/controls.h"

#include <memory>
#include <string>

namespace framework {
struct Access;
}

// OnCreate runs once its derived constructor has made the components
// (TApplication::CreateForm); OnActivate on every activation.
class TForm : public TObject {
public:
    TForm();
    ~TForm() override;
    TForm(const TForm &) = delete;
    TForm &operator=(const TForm &) = delete;

    void SetCaption(const std::string &caption);
    void SetPosition(int left, int top);     // screen pixels, not centred
    void SetClientSize(int width, int height);
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientHeight(int height);
    void SetFixedSingleBorder();             // fixed size, system menu and minimise only
    void SetCursor(TCursor cursor);
    void SetFont(const std::string &name, int heightPixels); // falls back to a sans-serif
    void SetIconResource(const std::string &name); // "MAINICON": the program's own icon

    void Repaint(); // immediate, synchronous
    void Close();   // the main form's close ends the message loop

    TNotifyEvent OnCreate;
    TNotifyEvent OnActivate;

    struct Impl;
private:
    friend struct framework::Access;
    std::unique_ptr<Impl> m_impl;
};
