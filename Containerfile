# The tessellon container image, built from Debian's trixie image for
# machines that reach a container registry:
#
#   podman build --build-arg REVISION="$(git rev-parse HEAD)" -t localhost/tessellon:trixie .
#
# scripts/container-image.sh makes the same image from Debian's archive
# alone. The first stage builds the Debian package with its test suite, the
# second installs it next to trixie's package lists. BASE names another
# trixie image (a mirror of Debian's); JOBS sets the build's parallel jobs;
# REVISION, the commit the tree is, becomes the image's revision label.
ARG BASE=docker.io/library/debian:trixie

FROM ${BASE} AS package
ARG JOBS
RUN apt-get update && \
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends build-essential
COPY . /build/src
WORKDIR /build/src
RUN DEBIAN_FRONTEND=noninteractive apt-get build-dep -y ./ && \
    DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b && \
    mv ../tessellon_*.deb /build/tessellon.deb

FROM ${BASE}
# The base image turns off APT's binary cache (docker-clean); tessellon's
# builds read it, and the last step below builds it for their view of the
# lists. The lists are kept: they are what the builds resolve against. The
# APT cache directory and its two files are open to any user (a run with
# --user); the lock file, which only its owner may open, goes.
COPY --from=package /build/tessellon.deb /tmp/tessellon.deb
COPY scripts/container-entrypoint.sh /usr/local/bin/tessellon-entrypoint
RUN rm -f /etc/apt/apt.conf.d/docker-clean && \
    printf 'Acquire::Languages "none";\n' >/etc/apt/apt.conf.d/90tessellon-no-languages && \
    apt-get update && \
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends /tmp/tessellon.deb && \
    rm -f /tmp/tessellon.deb /var/cache/apt/archives/*.deb && \
    chmod 0755 /usr/local/bin/tessellon-entrypoint && \
    mkdir -p /etc/tessellon && \
    cp /usr/share/doc/tessellon/examples/registry.yaml /etc/tessellon/registry.yaml && \
    mkdir /tmp/warm-up && cd /tmp/warm-up && \
    tessellon-entrypoint build registry.tessellon.dev/tessellon/debian-bootc:latest && \
    test -s output/manifest.json && \
    cd / && rm -rf /tmp/warm-up /tmp/container-root /var/cache/apt/srcpkgcache.bin && \
    chmod 0777 /aptcache && chmod 0666 /aptcache/apt.conf /aptcache/sources.list && \
    rm -f /aptcache/.tessellon.lock
WORKDIR /work
ENTRYPOINT ["/usr/local/bin/tessellon-entrypoint"]
ARG REVISION=
LABEL org.opencontainers.image.title=tessellon org.opencontainers.image.revision=${REVISION} dev.tessellon.debian=trixie
