// The benchmark scene. A placeholder until the renderer exists: it only reports itself.
echo "*** VornBench benchmark scene: nothing to render yet";
