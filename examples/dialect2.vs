// The older 2.x dialect: a scene written in the script language of the 2.x versions still runs,
// inside a "w2 { ... }" block (or in a file such a block includes: w2 { include 'scene.w2' }).
// In it, one command per line, words separated by blanks, no ";" at the ends; a line that starts
// with "'" is a remark and one that starts with "#" a comment, whatever quotes or braces they hold.
// Only part of the old vocabulary has a translation; an old command without one is reported once
// with "**! " and skipped. Here the whole scene is old: two meshes (a floor and a red card standing on it),
// their materials, a light, the background, the camera and the render settings. The render
// itself is a statement of the current language, after the block.
//
// Run it:   VORNBENCH_SCRIPT=examples/dialect2.vs build/app/vornbench -pstdio
// It saves dialect2.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}
// The block reads numbers as expressions of the current language, so it sees these variables.
var focal = width * 0.8;

w2 {
# Lines that start with "#" are comments of the old dialect.
' And a line that starts with an apostrophe is a remark: it's skipped, quotes and all.
material white color 0.8 0.8 0.8
material red color 0.8 0.1 0.1

# A vertex map of 4 points with 3 values each, then the points one by one.
vertexmap floorPoints 3 0 4
vertexdata floorPoints 0, -3, 0, -3
vertexdata floorPoints 1, -3, 0, 3
vertexdata floorPoints 2, 3, 0, 3
vertexdata floorPoints 3, 3, 0, -3
vertexmap cardPoints 3 0 4
vertexdata cardPoints 0, -1, 0, 0
vertexdata cardPoints 1, -1, 2, 0
vertexdata cardPoints 2, 1, 2, 0
vertexdata cardPoints 3, 1, 0, 0

# A mesh group with one mesh per part: its points, one four-sided polygon (0 is its index, 4
# its corner count, then the corners) and the material of polygon 0.
meshgroupadd scene
meshpoints scene floorPoints
meshaddpoly scene 0 4 0 1 2 3
meshtag scene 0 material white
meshgroupadd scene
meshpoints scene cardPoints
meshaddpoly scene 0 4 0 1 2 3
meshtag scene 0 material red

# The group into the scene where it stands, (0, 0, 0) and unturned; flags 0: polygons seen from
# both sides.
objectset meshgroup (0, 0, 0), axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), scene, 0

# A point light whose light fades with the square of the distance: position and power.
light fadepoint (-2, 4, -4), (300, 300, 300)
background color (0.2, 0.3, 0.5)

# The camera: picture size and focal length in pixels, then the eye and its axes (right, down,
# forward): at (0, 2, -6), looking 0.3 down toward +z.
camera picture width height focal, (0, 2, -6), axes((1, 0, 0), (0, -0.954, -0.3), (0, -0.3, 0.954))
imagesampler total_uniform 3
outputto 'dialect2.png'
}

render;
