# The two static executables alone, with nothing else in the image: they need no shell, no
# loader and no library. Build them first (cmake --workflow --preset default), then:
#   docker build -t hogs -f Containerfile .
FROM scratch
COPY build/ramhog build/spinhog /usr/local/bin/
ENV PATH=/usr/local/bin
