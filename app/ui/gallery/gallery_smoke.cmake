# Runs kivo_gallery into a fresh folder, then checks that every expected picture exists and is not a
# single colour (a state that did not build). Called by CTest: cmake -DGALLERY=<exe> -DOUT=<dir> -P.
if(NOT GALLERY OR NOT OUT)
  message(FATAL_ERROR "gallery_smoke.cmake needs -DGALLERY=<kivo_gallery> -DOUT=<folder>")
endif()
file(REMOVE_RECURSE ${OUT})
# One pixel ratio keeps the test quick; scripts/gallery.sh renders both.
execute_process(COMMAND ${GALLERY} ${OUT} --ratio 1 RESULT_VARIABLE rendered TIMEOUT 120)
if(NOT rendered EQUAL 0)
  message(FATAL_ERROR "kivo_gallery failed: ${rendered}")
endif()
execute_process(COMMAND ${GALLERY} ${OUT} --check --ratio 1 RESULT_VARIABLE checked TIMEOUT 60)
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "gallery pictures missing or blank")
endif()
file(REMOVE_RECURSE ${OUT})
