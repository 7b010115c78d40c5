// Flat pieces under a sun: a floor rectangle, a triangle, a hexagonal polygon standing on it, a
// mirror rectangle behind them and a glass pane in front, lit by a parallel light, a
// directional point and a group of two fall-off points.

texture grey color (0.6, 0.6, 0.6);
texture green color (0.1, 0.7, 0.2);
texture blue color (0.1, 0.2, 0.8);

surface floor shaded grey;
surface leaf shaded green;
surface sky shaded blue;
surface mirror metalic;
surface pane glass2 1.5;

blend opaque total;
blend tinted partial (2, 2, 1);

// A 10 x 10 floor centred on the origin at y = 0. Rectangles name their UV set (0) when more
// arguments follow.
objectAdd rectangle (-5, 0, -5), (10, 0, 0), (0, 0, 10), 0, floor, opaque;
objectAdd triangle (-3, 0, 0), (-1, 0, 0), (-2, 2, 0), leaf, opaque;
objectAdd polygon {(1, 0, 0), (2, 0, 0), (2.5, 0.87, 0), (2, 1.73, 0), (1, 1.73, 0), (0.5, 0.87, 0)}, sky, opaque;
objectAdd rectangle (-4, 0, -3), (8, 0, 0), (0, 3, 0), 0, mirror, opaque;
objectAdd rectangle (-1, 0, 2), (2, 0, 0), (0, 1.5, 0), 0, pane, tinted;

// The sun from up and behind; a directional point low on the left facing right.
lightAdd parallel (0, 4, 3), (0.9, 0.85, 0.8);
lightAdd dirPoint (-4.5, 1, 1), (1, 0, 0), (0.3, 0.3, 0.3);
light fillA fadePoint (3, 4, 4), (100, 100, 100);
light fillB fadePoint (-3, 4, 4), (50, 50, 50);
lightAdd group {fillA, fillB};
