// The session view's export slots come with the export code; until that is
// in the tree these tests link empty ones.
#include "SessionForm.h"

void SessionForm::exportDataAsCSV() {}
void SessionForm::exportDataAsImage() {}
