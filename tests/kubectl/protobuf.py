"""Reads the Kubernetes objects kubectl sends as protobuf into the dictionaries their JSON form
gives: the envelope (the magic "k8s\\0" and a runtime.Unknown around the object), then the
object by the field numbers of the API's own .proto files, for the fields a Pod that kubectl
makes can hold, and an access review. A field this reader does not know is refused unless it is empty, so that
nothing kubectl asks for is lost on the way to the kubelet below."""

MAGIC = b"k8s\x00"

# Message name -> field number -> (JSON name, kind, repeated). A kind is "string", "bool",
# "int", or the name of another message.
SCHEMA = {
    "Unknown": {1: ("typeMeta", "TypeMeta", False), 2: ("raw", "bytes", False),
                3: ("contentEncoding", "string", False), 4: ("contentType", "string", False)},
    "TypeMeta": {1: ("apiVersion", "string", False), 2: ("kind", "string", False)},
    "Pod": {1: ("metadata", "ObjectMeta", False), 2: ("spec", "PodSpec", False),
            3: ("status", "PodStatus", False)},
    "ObjectMeta": {1: ("name", "string", False), 2: ("generateName", "string", False),
                   3: ("namespace", "string", False), 11: ("labels", "StringEntry", True),
                   12: ("annotations", "StringEntry", True)},
    "StringEntry": {1: ("key", "string", False), 2: ("value", "string", False)},
    "PodSpec": {1: ("volumes", "Volume", True), 2: ("containers", "Container", True),
                3: ("restartPolicy", "string", False),
                4: ("terminationGracePeriodSeconds", "int", False),
                5: ("activeDeadlineSeconds", "int", False), 6: ("dnsPolicy", "string", False),
                8: ("serviceAccountName", "string", False), 10: ("nodeName", "string", False),
                11: ("hostNetwork", "bool", False), 12: ("hostPID", "bool", False),
                13: ("hostIPC", "bool", False), 20: ("initContainers", "Container", True),
                21: ("automountServiceAccountToken", "bool", False),
                22: ("tolerations", "Toleration", True)},
    "Toleration": {1: ("key", "string", False), 2: ("operator", "string", False),
                   3: ("value", "string", False), 4: ("effect", "string", False)},
    "Volume": {1: ("name", "string", False), 2: ("volumeSource", "VolumeSource", False)},
    "VolumeSource": {1: ("hostPath", "HostPathVolumeSource", False)},
    "HostPathVolumeSource": {1: ("path", "string", False), 2: ("type", "string", False)},
    "Container": {1: ("name", "string", False), 2: ("image", "string", False),
                  3: ("command", "string", True), 4: ("args", "string", True),
                  5: ("workingDir", "string", False), 7: ("env", "EnvVar", True),
                  9: ("volumeMounts", "VolumeMount", True),
                  13: ("terminationMessagePath", "string", False),
                  14: ("imagePullPolicy", "string", False),
                  15: ("securityContext", "SecurityContext", False), 16: ("stdin", "bool", False),
                  17: ("stdinOnce", "bool", False), 18: ("tty", "bool", False),
                  20: ("terminationMessagePolicy", "string", False)},
    "EnvVar": {1: ("name", "string", False), 2: ("value", "string", False)},
    "VolumeMount": {1: ("name", "string", False), 2: ("readOnly", "bool", False),
                    3: ("mountPath", "string", False), 4: ("subPath", "string", False)},
    "SecurityContext": {1: ("capabilities", "Capabilities", False),
                        2: ("privileged", "bool", False), 4: ("runAsUser", "int", False),
                        5: ("runAsNonRoot", "bool", False),
                        6: ("readOnlyRootFilesystem", "bool", False),
                        8: ("runAsGroup", "int", False)},
    "Capabilities": {1: ("add", "string", True), 2: ("drop", "string", True)},
    "PodStatus": {},
    "SelfSubjectAccessReview": {1: ("metadata", "ObjectMeta", False),
                                2: ("spec", "SelfSubjectAccessReviewSpec", False),
                                3: ("status", "SubjectAccessReviewStatus", False)},
    "SelfSubjectAccessReviewSpec": {1: ("resourceAttributes", "ResourceAttributes", False)},
    "ResourceAttributes": {1: ("namespace", "string", False), 2: ("verb", "string", False),
                           3: ("group", "string", False), 4: ("version", "string", False),
                           5: ("resource", "string", False), 6: ("subresource", "string", False),
                           7: ("name", "string", False)},
    "SubjectAccessReviewStatus": {},
}

# The fields whose JSON form is a map: their entries are folded into one object.
MAPS = {"labels", "annotations"}
# The fields whose JSON form is inline, their own fields in the object that holds them.
INLINE = {"volumeSource"}


class Refused(ValueError):
    """Bytes that are not what this reader can read whole."""


def varint(data, at):
    """The varint at `at`, and where the next field starts."""
    value = shift = 0
    while True:
        if at >= len(data) or shift > 63:
            raise Refused("a varint runs past the end")
        byte = data[at]
        value |= (byte & 0x7F) << shift
        at += 1
        shift += 7
        if not byte & 0x80:
            return value, at


def fields(data):
    """Each (number, wire type, value) of a message, in order."""
    at = 0
    while at < len(data):
        key, at = varint(data, at)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, at = varint(data, at)
        elif wire == 2:
            length, at = varint(data, at)
            if at + length > len(data):
                raise Refused(f"field {number} runs past the end")
            value, at = data[at:at + length], at + length
        elif wire in (1, 5):
            size = 8 if wire == 1 else 4
            if at + size > len(data):
                raise Refused(f"field {number} runs past the end")
            value, at = data[at:at + size], at + size
        else:
            raise Refused(f"field {number} has wire type {wire}")
        yield number, wire, value


def message(data, name):
    """A message of the schema as its JSON form gives it: only the fields that are set."""
    known = SCHEMA[name]
    read = {}
    for number, wire, value in fields(data):
        if number not in known:
            if value not in (0, b""):
                raise Refused(f"{name} field {number} is set, and this reader does not know it")
            continue
        key, kind, repeated = known[number]
        if kind in ("string", "bytes"):
            if wire != 2:
                raise Refused(f"{name}.{key} is not length-delimited")
            value = value.decode() if kind == "string" else value
        elif kind in ("bool", "int"):
            if wire != 0:
                raise Refused(f"{name}.{key} is not a varint")
            value = bool(value) if kind == "bool" else value
        else:
            if wire != 2:
                raise Refused(f"{name}.{key} is not a message")
            value = message(value, kind)
        if repeated:
            read.setdefault(key, []).append(value)
        else:
            read[key] = value
    for key in MAPS & read.keys():
        read[key] = {entry.get("key", ""): entry.get("value", "") for entry in read[key]}
    for key in INLINE & read.keys():
        read.update(read.pop(key))
    return read


def decode(body):
    """The object in a protobuf request body, as JSON would give it, kind and apiVersion
    included."""
    if not body.startswith(MAGIC):
        raise Refused("the body does not start with k8s\\0")
    envelope = message(body[len(MAGIC):], "Unknown")
    kind = envelope.get("typeMeta", {}).get("kind", "")
    if kind not in SCHEMA:
        raise Refused(f"this reader does not know the kind {kind!r}")
    obj = message(envelope.get("raw", b""), kind)
    return {"apiVersion": envelope["typeMeta"].get("apiVersion", ""), "kind": kind, **obj}
