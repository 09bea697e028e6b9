# Builds the resource pack: stages resource/template, resource/public, the framework
# configuration and the media tools under their pack paths, then zips the stage.
# Inputs: SOURCE_DIR, STAGE_DIR, ZIP, FFMPEG, FFPROBE, optional FRONTEND_DIR (built front-end
# files laid out like resource/public).
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR}/resource ${STAGE_DIR}/config ${STAGE_DIR}/ffmpeg)
file(COPY ${SOURCE_DIR}/resource/template ${SOURCE_DIR}/resource/public
     DESTINATION ${STAGE_DIR}/resource)
if(FRONTEND_DIR AND EXISTS ${FRONTEND_DIR})
  file(COPY ${FRONTEND_DIR}/ DESTINATION ${STAGE_DIR}/resource/public)
endif()
file(COPY ${SOURCE_DIR}/resource/config/config.yaml DESTINATION ${STAGE_DIR}/config)
file(COPY_FILE ${FFMPEG} ${STAGE_DIR}/ffmpeg/ffmpeg)
file(COPY_FILE ${FFPROBE} ${STAGE_DIR}/ffmpeg/ffprobe)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP}.tmp --format=zip resource config ffmpeg
  WORKING_DIRECTORY ${STAGE_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing the resources failed: ${result}")
endif()
file(RENAME ${ZIP}.tmp ${ZIP})
