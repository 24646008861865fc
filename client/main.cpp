// kolm-inventory: start-up, the main window and the message loop.
#include "Application.h"
#include "FormPhysical.h"
#include "FormPhysicalEdit.h"
#include "Global.h"
#include "Style.h"

int main(int argc, char **argv)
{
    // Global state is set up before the application object exists and is torn down only after its
    // scope closes.
    TGlobal::Initialization();
    int result = 0;
    {
        TApplication app(argc, argv);
        ApplyKolmStyle(app);
        // The opener is installed before the main window, which opens editors through it.
        InstallPhysicalEditOpener();
        TFormPhysical form;
        form.showMaximized();
        result = app.exec();
    }
    TGlobal::Finalization();
    return result;
}
