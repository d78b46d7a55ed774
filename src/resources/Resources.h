#pragma once
// Registers the compiled-in pictures (":/..."). The application object calls it; harmless twice.
void tabrixInitResources();
