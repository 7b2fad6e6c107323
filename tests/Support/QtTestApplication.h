#pragma once

class QApplication;

namespace TestSupport {

// The process's QApplication for widget and text-layout tests, made on first use and destroyed
// after the last test (before Qt's own globals go at exit). Pins what makes drawing comparable
// between machines: the offscreen platform unless a platform or a display is given, scale factor 1, the
// Fusion style and the DejaVu Sans font.
QApplication& qtApplication();

// Destroys the application made by qtApplication(). Test binaries do this after their last
// test; a program with its own main() (a benchmark) calls it before returning.
void releaseQtApplication();

} // namespace TestSupport
