# Loads res://scene.tscn (a Godot 3 scene written by bbwjob export --format godot3) into the tree
# and checks it against res://expected.json (the skin result file it was written from): one
# Bone2D per bone, named after it, resting at the bone's start; one weight array per bone on the
# Polygon2D, each vertex's weight the record's. Prints one line per finding; exits 1 on any.
extends SceneTree

var scene
var frames = 0
var failures = 0

func fail(text):
	print("FAIL: ", text)
	failures += 1

func _init():
	var packed = load("res://scene.tscn")
	if packed == null:
		fail("cannot load res://scene.tscn")
		quit(1)
		return
	scene = packed.instance()
	get_root().add_child(scene)

# The skeleton sets its bones up once it is in the tree: check on the second frame.
func _idle(_delta):
	frames += 1
	if frames < 2 or scene == null:
		return false
	check()
	scene.free()
	print("godot3 check: ", failures, " failures")
	quit(1 if failures > 0 else 0)
	return true

func check():
	var file = File.new()
	file.open("res://expected.json", File.READ)
	var expected = JSON.parse(file.get_as_text()).result
	file.close()
	var bones = expected["bones"]
	var records = expected["weights"]
	var skeleton = scene.get_node("Skeleton2D")
	var polygon = scene.get_node("Polygon2D")
	print("skeleton: ", skeleton.get_bone_count(), " bones; polygon: ", polygon.polygon.size(),
		" vertices, ", polygon.get_bone_count(), " weight arrays, texture ", polygon.texture.get_size())
	if skeleton.get_bone_count() != bones.size():
		fail("%d bones in the skeleton, expected %d" % [skeleton.get_bone_count(), bones.size()])
	if polygon.get_bone_count() != bones.size():
		fail("%d weight arrays, expected %d" % [polygon.get_bone_count(), bones.size()])
	if polygon.polygon.size() != records.size():
		fail("%d polygon vertices, expected %d" % [polygon.polygon.size(), records.size()])
		return
	for b in range(min(polygon.get_bone_count(), bones.size())):
		var bone = skeleton.get_node(polygon.get_bone_path(b))
		if bone == null or bone.name != bones[b]["name"]:
			fail("weight array %d is for %s, expected %s" % [b, polygon.get_bone_path(b), bones[b]["name"]])
			continue
		var start = Vector2(bones[b]["start"][0], bones[b]["start"][1])
		if bone.global_position.distance_to(start) > 1e-3:
			fail("bone %s rests at %s, expected %s" % [bone.name, bone.global_position, start])
		var weights = polygon.get_bone_weights(b)
		if weights.size() != records.size():
			fail("bone %s has %d weights for %d vertices" % [bone.name, weights.size(), records.size()])
			continue
		var largest = 0.0
		for v in range(records.size()):
			var want = 0.0
			for k in range(4):
				if int(records[v]["bones"][k]) == b:
					want += records[v]["weights"][k]
			largest = max(largest, abs(weights[v] - want))
		if largest > 1e-6:
			fail("bone %s: a weight differs from the result file's by %f" % [bone.name, largest])
		print("bone ", bone.name, ": ", weights.size(), " weights, largest difference ", largest)
