# Builds the resource pack: stages resource/template, resource/public, the framework
# configuration and the media tools under their pack paths, adds compressed copies and the
# validators of the public files, then zips the stage.
# Inputs: SOURCE_DIR, STAGE_DIR, ZIP, FFMPEG, FFPROBE, optional FRONTEND_DIR (built front-end
# files laid out like resource/public), optional GZIP and BROTLI (the compressors).
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR}/resource ${STAGE_DIR}/config ${STAGE_DIR}/ffmpeg)
file(COPY ${SOURCE_DIR}/resource/template ${SOURCE_DIR}/resource/public
     DESTINATION ${STAGE_DIR}/resource)
if(FRONTEND_DIR AND EXISTS ${FRONTEND_DIR})
  file(COPY ${FRONTEND_DIR}/ DESTINATION ${STAGE_DIR}/resource/public)
endif()
file(COPY ${SOURCE_DIR}/resource/config/config.yaml DESTINATION ${STAGE_DIR}/config)

# Text files and fonts of resource/public get a gzip (".gz") and a brotli (".br") copy next to
# them, which the server sends to browsers that accept them. A copy that saves less than a
# tenth is dropped. Images, already-compressed fonts and media are left alone.
set(public ${STAGE_DIR}/resource/public)
file(GLOB_RECURSE compressible LIST_DIRECTORIES false
  ${public}/*.js ${public}/*.mjs ${public}/*.css ${public}/*.html ${public}/*.json
  ${public}/*.txt ${public}/*.map ${public}/*.ttf ${public}/*.otf ${public}/*.eot)
function(compress tool suffix)
  if(NOT tool OR NOT compressible)
    return()
  endif()
  execute_process(COMMAND ${tool} ${ARGN} ${compressible} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "compressing the public files with ${tool} failed: ${result}")
  endif()
  foreach(file IN LISTS compressible)
    file(SIZE ${file} plain)
    file(SIZE ${file}${suffix} packed)
    math(EXPR limit "${plain} * 9 / 10")
    if(packed GREATER limit)
      file(REMOVE ${file}${suffix})
    endif()
  endforeach()
endfunction()
compress("${GZIP}" .gz -9 -n -k -f)
compress("${BROTLI}" .br -q 11 -k -f)

# Validators of every public file, the compressed copies included: its MD5 (a strong entity
# tag) and the time of this build (the files' modification time as far as browsers know).
# CMake's timestamp follows SOURCE_DATE_EPOCH when it is set, for reproducible packs.
string(TIMESTAMP built "%s" UTC)
set(manifest "built\t${built}\n")
file(GLOB_RECURSE public_files LIST_DIRECTORIES false RELATIVE ${STAGE_DIR} ${public}/*)
list(SORT public_files)
foreach(file IN LISTS public_files)
  file(MD5 ${STAGE_DIR}/${file} digest)
  string(APPEND manifest "${file}\t${digest}\n")
endforeach()
file(WRITE ${STAGE_DIR}/resource/validators.tsv "${manifest}")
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
