#!/usr/bin/env python3
"""Checks exchange files against the formats' own definitions, without any network.

  validate_exchange.py --stix-schemas DIR --misp-objects DIR [--stix FILE]... [--misp FILE]...

STIX: the bundle against the OASIS STIX 2.1 JSON schemas (every schema put in a store by its
$id, so each $ref is resolved locally), each object against its own type's schema, every
observable's identifier recomputed by STIX's deterministic rule, every reference resolved
inside the bundle. MISP: every object against its template (template uuid and version, each
attribute's relation and type, single relations once, required and requiredOneOf), every
reference's relationship among MISP's relationships, pointing at an attribute of the event.
Prints one line per problem; exit status 0 when every file passes, 1 otherwise, 2 on usage.
"""
import argparse
import json
import pathlib
import sys
import uuid
import warnings

import jsonschema

STIX_NAMESPACE = uuid.UUID("00abedb4-aa42-466c-9c01-fed23315a9b7")
# The properties that make an observable's identifier, for the types written here.
ID_CONTRIBUTING = {
    "ipv4-addr": ["value"],
    "ipv6-addr": ["value"],
    "autonomous-system": ["number"],
}


def load_stix_schemas(folder):
    store = {}
    by_type = {}
    for path in sorted(pathlib.Path(folder).rglob("*.json")):
        schema = json.loads(path.read_text(encoding="utf-8"))
        store[schema["$id"]] = schema
        by_type[path.stem] = schema
    return store, by_type


def schema_errors(schema, store, instance):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver(base_uri=schema["$id"], referrer=schema, store=store)
        validator = jsonschema.Draft202012Validator(
            schema, resolver=resolver, format_checker=jsonschema.FormatChecker())
        return sorted(validator.iter_errors(instance), key=lambda e: list(e.path))


def deterministic_id(obj):
    names = ID_CONTRIBUTING[obj["type"]]
    contributing = {name: obj[name] for name in names if name in obj}
    text = json.dumps(contributing, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return obj["type"] + "--" + str(uuid.uuid5(STIX_NAMESPACE, text))


def references(value):
    """Every (property, identifier) pair of *_ref / *_refs properties."""
    out = []
    if isinstance(value, dict):
        for key, item in value.items():
            if key.endswith("_ref") and isinstance(item, str):
                out.append((key, item))
            elif key.endswith("_refs") and isinstance(item, list):
                out.extend((key, ref) for ref in item if isinstance(ref, str))
            else:
                out.extend(references(item))
    elif isinstance(value, list):
        for item in value:
            out.extend(references(item))
    return out


def check_stix(bundle, store, by_type):
    problems = []
    # bundle.json lists most object types but not location, note, opinion, grouping or
    # incident; those fall to its custom-object branch, which both core.json and
    # cyber-observable-core.json match, so its oneOf refuses every such object. The envelope is
    # checked with the listed types; every object, listed or not, against its own schema below.
    listed = {pathlib.PurePosixPath(item["$ref"]).stem
              for item in by_type["bundle"]["properties"]["objects"]["items"]["anyOf"][0]["oneOf"]}
    envelope = bundle
    if isinstance(bundle, dict) and isinstance(bundle.get("objects"), list):
        envelope = dict(bundle)
        envelope["objects"] = [o for o in bundle["objects"]
                               if not isinstance(o, dict) or o.get("type") in listed]
    for error in schema_errors(by_type["bundle"], store, envelope):
        problems.append("bundle: %s at %s" % (error.message[:200], list(error.path)))
    objects = bundle.get("objects", []) if isinstance(bundle, dict) else []
    ids = {obj.get("id") for obj in objects if isinstance(obj, dict)}
    for obj in objects:
        if not isinstance(obj, dict):
            problems.append("an object is no JSON object")
            continue
        kind = obj.get("type")
        name = "%s %s" % (kind, obj.get("id"))
        if kind not in by_type:
            problems.append("%s: no schema for type %r" % (name, kind))
            continue
        for error in schema_errors(by_type[kind], store, obj):
            problems.append("%s: %s at %s" % (name, error.message[:200], list(error.path)))
        if kind in ID_CONTRIBUTING and obj.get("id") != deterministic_id(obj):
            problems.append("%s: not the deterministic identifier %s" % (name, deterministic_id(obj)))
        if kind != "identity" and kind in ("location", "relationship", "observed-data", "note"):
            if obj.get("created_by_ref") not in ids:
                problems.append("%s: created_by_ref names no object of the bundle" % name)
        for key, ref in references(obj):
            if ref not in ids:
                problems.append("%s: %s %s names no object of the bundle" % (name, key, ref))
    return problems


def load_templates(folder):
    folder = pathlib.Path(folder)
    templates = {}
    for path in sorted((folder / "objects").glob("*/definition.json")):
        template = json.loads(path.read_text(encoding="utf-8"))
        templates[template["name"]] = template
    relationships = json.loads(
        (folder / "relationships" / "definition.json").read_text(encoding="utf-8"))
    names = {item["name"] for item in relationships["values"]}
    return templates, names


def check_misp(document, templates, relationship_names):
    problems = []
    event = document.get("Event") if isinstance(document, dict) else None
    if not isinstance(event, dict):
        return ["no Event object"]
    attributes = event.get("Attribute", [])
    attribute_uuids = {a.get("uuid") for a in attributes}
    for attribute in attributes:
        if not attribute.get("value") or not attribute.get("type"):
            problems.append("event attribute %s lacks a type or value" % attribute.get("uuid"))
    for obj in event.get("Object", []):
        name = obj.get("name")
        label = "object %s %s" % (name, obj.get("uuid"))
        template = templates.get(name)
        if template is None:
            problems.append("%s: no template named %r" % (label, name))
            continue
        if obj.get("template_uuid") != template["uuid"]:
            problems.append("%s: template_uuid is not %s" % (label, template["uuid"]))
        if str(obj.get("template_version")) != str(template["version"]):
            problems.append("%s: template_version is not %s" % (label, template["version"]))
        if obj.get("meta-category") != template["meta-category"]:
            problems.append("%s: meta-category is not %s" % (label, template["meta-category"]))
        relations = [a.get("object_relation") for a in obj.get("Attribute", [])]
        if not relations:
            problems.append("%s: no attributes" % label)
        for attribute in obj.get("Attribute", []):
            relation = attribute.get("object_relation")
            definition = template["attributes"].get(relation)
            if definition is None:
                problems.append("%s: the template has no attribute %r" % (label, relation))
                continue
            if attribute.get("type") != definition["misp-attribute"]:
                problems.append("%s: %s has type %r, the template says %r" % (
                    label, relation, attribute.get("type"), definition["misp-attribute"]))
            if not definition.get("multiple") and relations.count(relation) > 1:
                problems.append("%s: %s given more than once" % (label, relation))
            if "sane_default" in definition and definition.get("only_sane_default"):
                if attribute.get("value") not in definition["sane_default"]:
                    problems.append("%s: %s is none of its allowed values" % (label, relation))
        for required in template.get("required", []):
            if required not in relations:
                problems.append("%s: required attribute %s missing" % (label, required))
        one_of = template.get("requiredOneOf", [])
        if one_of and not any(r in relations for r in one_of):
            problems.append("%s: none of %s present" % (label, ", ".join(one_of)))
        references = obj.get("ObjectReference", [])
        if not references:
            problems.append("%s: not tied to any attribute" % label)
        for reference in references:
            if reference.get("relationship_type") not in relationship_names:
                problems.append("%s: unknown relationship %r" % (
                    label, reference.get("relationship_type")))
            if reference.get("referenced_uuid") not in attribute_uuids:
                problems.append("%s: reference to %s, no attribute of the event" % (
                    label, reference.get("referenced_uuid")))
    return problems


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--stix-schemas", required=True)
    parser.add_argument("--misp-objects", required=True)
    parser.add_argument("--stix", action="append", default=[])
    parser.add_argument("--misp", action="append", default=[])
    args = parser.parse_args(argv)
    store, by_type = load_stix_schemas(args.stix_schemas)
    templates, relationship_names = load_templates(args.misp_objects)
    failed = False
    for kind, paths in (("stix", args.stix), ("misp", args.misp)):
        for path in paths:
            try:
                document = json.loads(pathlib.Path(path).read_text(encoding="utf-8"))
            except (OSError, ValueError) as error:
                print("%s: cannot read: %s" % (path, error))
                failed = True
                continue
            problems = (check_stix(document, store, by_type) if kind == "stix"
                        else check_misp(document, templates, relationship_names))
            for problem in problems:
                print("%s: %s" % (path, problem))
            failed = failed or bool(problems)
            if not problems:
                print("%s: valid" % path)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
