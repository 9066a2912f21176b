// ULXReaderAPP: the reader test console.
#include "ulxreaderapp_app.h"

int main(int argc, char** argv) {
    ULXReaderAPPApp app(argc, argv);
    return app.Run();
}
