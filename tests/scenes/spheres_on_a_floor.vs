// Three spheres on a chequer-free floor in front of a back wall: a diffuse one, a mirror and a
// glass ball, lit by a fall-off point light and a soft spot light from above.

texture white color (0.8, 0.8, 0.8);
texture red color (0.8, 0.1, 0.1);

surface floor shaded white;
surface matte shaded red;
surface mirror metalic;
surface glass glass2 1.5;

blend opaque total;
blend clear none;

// The floor y = 0 and the back wall z = -5, both facing the camera side.
objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
objectAdd wall (0, 0, -5), (0, 0, 1), floor, opaque;

objectAdd sphere (-2.5, 1, 0), 1, matte, opaque;
objectAdd sphere (0, 1, 0), 1, mirror, opaque;
objectAdd sphere (2.5, 1, 0), 1, glass, clear;

// Power 400 from 6 units above the middle sphere; a spot aimed down at the diffuse sphere.
lightAdd fadePoint (0, 6, 2), (400, 400, 400);
lightAdd spot (-2.5, 5, 0), (0, -1, 0), (0.6, 0.6, 0.5), 0.3, 0.5;
