#!/bin/sh
# Reads Orbiscope's MJPEG stream and writes H.264 HLS segments for nginx to serve
# (contrib/nginx/orbiscope-hls.conf). Run it as a service next to Orbiscope:
#   orbiscope-hls.sh 'http://Cam:PASSWORD@127.0.0.1:8080/?action=stream' /var/lib/orbiscope-hls
# The stream carries no timestamps of its own: the wall clock gives them, so a slow camera
# makes a slower video rather than a faster one.
set -eu
url=${1:?usage: orbiscope-hls.sh STREAM_URL OUTPUT_FOLDER [SECONDS]}
out=${2:?usage: orbiscope-hls.sh STREAM_URL OUTPUT_FOLDER [SECONDS]}
mkdir -p "$out"
exec ffmpeg -hide_banner -loglevel error -nostdin \
  -use_wallclock_as_timestamps 1 -f mpjpeg -i "$url" ${3:+-t "$3"} \
  -an -c:v libx264 -preset veryfast -tune zerolatency -pix_fmt yuv420p -g 30 \
  -f hls -hls_time 2 -hls_list_size 6 -hls_flags delete_segments+temp_file \
  "$out/stream.m3u8"
