#pragma once
// The compiled-in assets live in a static library: nothing references them until this runs.
void initVaroResources();
