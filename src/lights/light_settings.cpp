// The light sampling quality of the render settings.
#include "lights/light_settings.h"

void LightsSettings::defaults() {
    rectangle = RectangleLightSettings{0, 4, 0.01f, 3};
    line = LineLightSettings{1, 6, 0.01f};
    lemQuality.defaults();
    lemPresample.defaults();
    backgroundQuality.defaults();
    backgroundPresample.defaults();
}
