# Sourced by the image benchmarks: make_photo_source PATH WIDTH HEIGHT writes a photographic
# JPEG: smooth gradients, a fractal's fine detail and film grain, so that no encoder gets an easy
# flat image (about 6.7 MB at 6000 × 4000).
make_photo_source() {
  local path=$1 width=$2 height=$3
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "gradients=s=${width}x${height}:n=6:seed=7" \
    -f lavfi -i "mandelbrot=s=${width}x${height}" \
    -filter_complex "[0][1]blend=all_mode=overlay:all_opacity=0.5,noise=alls=16:allf=t,gblur=sigma=0.7" \
    -frames:v 1 -pix_fmt yuvj420p -q:v 2 "$path"
}
