// A UV-textured mesh: a square of two triangles showing an image through its UV map.
// Run it with: VORNBENCH_SCRIPT=examples/textured_mesh.vs build/app/vornbench -pstdio
// It saves the picture as textured_mesh.png in the working folder. VORN_EXAMPLE_SIZE=small
// renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

// The image, drawn by the script: four 32 x 32 quadrants, red top left, green top right, blue
// bottom left, yellow bottom right.
bitmap image floatRgb (64, 64);
bitmap quarter floatRgb (32, 32);
bitmapOp image, clear, (1, 0, 0, 1);
bitmapOp quarter, clear, (0, 1, 0, 1);
bitmapOp image, blit, quarter, (32, 0);
bitmapOp quarter, clear, (0, 0, 1, 1);
bitmapOp image, blit, quarter, (0, 32);
bitmapOp quarter, clear, (1, 1, 0, 1);
bitmapOp image, blit, quarter, (32, 32);

// The mesh: four corners in the z = 0 plane and one four-sided polygon.
vertexMap corners, 3;
vertexData corners, 0, {-2,-2,0, 2,-2,0, 2,2,0, -2,2,0};
mesh square;
meshOp square, points, corners;
meshAddPoly square, 0, {0, 1, 2, 3};

// Its UV map, one (u, v) pair per corner: u runs along the image's columns and v down its rows
// from the top, so the image's top left corner (0, 0) sits on the square's top left corner.
vertexMap uv, 2;
vertexData uv, 0, {0,1, 1,1, 1,0, 0,0};
meshOp square, pointMeta, "uv", uv;

// A texture that shows the image through the map named "uv", as the colour of a material.
metaTexture picture;
metaTextureSet picture mapping uv "uv";
metaTextureSet picture bitmap image;
material painted;
materialSet painted texture color picture;
meshOp square, tag, 0, material, painted;

// The mesh goes into the scene as the object set of group 'square'.
group select 'square';
group attachSet mesh square;
group select;

background color (0.05, 0.05, 0.08);
lightAdd fadePoint (-3, 3, 8), (700, 700, 700);
camera perspective (width, height), height, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
sett outputTo "textured_mesh.png";
render;
