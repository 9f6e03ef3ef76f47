// The entry of Trelvano: sweeps one /24 network and writes its reports.

#include "app/Varkesh_f.h"
#include "framework/forms.h"
#include "pingsend/pingsend.h"

#include <iostream>

int main(int argc, char **argv)
{
    PingSendStartup();
    // A sweep without the right to ping would report every host silent; refuse before any
    // window exists.
    if (const std::string problem = PingRightsProblem(); !problem.empty()) {
        std::cerr << problem;
        if (problem.back() != '\n')
            std::cerr << '\n';
        PingSendShutdown();
        return 2;
    }
    Application.Initialize(argc, argv);
    Application.CreateForm<TForm1>();
    Application.Run();
}
