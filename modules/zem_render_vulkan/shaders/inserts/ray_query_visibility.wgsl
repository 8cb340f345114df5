// ray_visibility's body where the device has ray queries: one ray against
  // scene_tlas, the first hit ends it.
  var rq: ray_query;
  rayQueryInitialize(&rq, scene_tlas, RayDesc(0u, 0xFFu, bias, max_distance, world + n * bias, direction));
  while (rayQueryProceed(&rq)) {}
  let hit = rayQueryGetCommittedIntersection(&rq);
  return select(1.0, 0.0, hit.kind != RAY_QUERY_INTERSECTION_NONE);
