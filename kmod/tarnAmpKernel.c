/*
 * tarn_amp: the kernel side.  The platform driver, its device-tree match and
 * the table of kernel operations the start sequence (tarnAmpCore.c) runs on.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/platform_device.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/io.h>
#include <linux/firmware.h>
#include <linux/printk.h>

#include "tarnAmpCompat.h"
#include "tarnAmpCore.h"

/* Loading the module registers a platform driver; when a device matches, the kernel calls
   sa_probe, which runs the whole start sequence of tarnAmpCore.c before it returns. That sequence
   calls back into the kernel through the constant operation table, whose entries are thin
   wrappers. One static state object carries the mappings and the CPU1 state from probe to remove.
   Unloading unregisters the driver, which runs sa_remove for a bound device, so CPU1 is offered
   back to Linux before the module's code goes away. */
MODULE_DESCRIPTION("Tarn AMP System module");
MODULE_VERSION("0");
MODULE_LICENSE("GPL v2");

/* Static storage starts zeroed: the pointers are NULL and cpu1 reads TARN_CPU1_LINUX, the enum's
   value 0. Remove must get the same object as probe, as it unmaps the pointers kept here. */
static struct tarn_amp_state tarn_amp;

static __printf(1, 2) void ops_info(const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	/* %pV lets printk expand the caller's format and arguments itself, so level and text leave in
	   one call. vaf.va points at args, so va_end has to come after this line. */
	printk(KERN_INFO "%pV", &vaf);
	va_end(args);
}

static __printf(1, 2) void ops_err(const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk(KERN_ERR "%pV", &vaf);
	va_end(args);
}

static void *ops_find_compatible_node(const char *compatible)
{
	/* The two NULLs start the search at the tree's root and accept any device type. The node comes
	   back with a reference held, which the core drops through ops_node_put. */
	return of_find_compatible_node(NULL, NULL, compatible);
}

static void ops_node_put(void *node)
{
	of_node_put(node);
}

static int ops_property_read_u32(void *node, const char *name, uint32_t *value)
{
	return of_property_read_u32(node, name, value);
}

static int ops_property_read_string(void *node, const char *name, const char **value)
{
	/* On success *value points into the device tree's own property data, so the caller must not
	   free it. */
	return of_property_read_string(node, name, value);
}

static void *ops_of_iomap(void *node, int index)
{
	/* __force drops the __iomem mark for the static checker, since the core handles plain void
	   pointers; the accessors below put it back. */
	return (void __force *)of_iomap(node, index);
}

static void *ops_ioremap(uint32_t phys, size_t size)
{
	return (void __force *)ioremap(phys, size);
}

static void ops_iounmap(void *addr)
{
	iounmap((void __iomem __force *)addr);
}

static uint32_t ops_readl(void *addr)
{
	return readl((void __iomem __force *)addr);
}

static void ops_writel(uint32_t value, void *addr)
{
	writel(value, (void __iomem __force *)addr);
}

static void ops_writeb(uint8_t value, void *addr)
{
	writeb(value, (void __iomem __force *)addr);
}

static void ops_dsb(void)
{
	tarn_dsb();
}

static void ops_dmb(void)
{
	tarn_dmb();
}

static void ops_wmb(void)
{
	tarn_wmb();
}

static void ops_flush_cache_all(void)
{
	tarn_flush_cache_all();
}

static void ops_outer_clean_range(uint32_t start, uint32_t end)
{
	tarn_outer_clean_range(start, end);
}

static int ops_cpu_down(unsigned int cpu)
{
	return tarn_cpu_down(cpu);
}

static int ops_cpu_up(unsigned int cpu)
{
	return tarn_cpu_up(cpu);
}

static int ops_cpu_online(unsigned int cpu)
{
	return cpu_online(cpu) ? 1 : 0;
}

static int ops_request_firmware(struct tarn_amp_image *image, const char *name, void *dev)
{
	const struct firmware *fw = NULL;
	int ret = request_firmware(&fw, name, dev);

	if (ret)
		return ret;
	/* The image borrows the loader's buffer: data stays valid until ops_release_firmware. On the
	   error return above, the image is left untouched and load_image clears it. */
	image->data = fw->data;
	image->size = fw->size;
	/* The cast removes const so that the pointer fits the opaque handle; release_firmware needs
	   this pointer, not the data. */
	image->handle = (void *)fw;
	return 0;
}

static void ops_release_firmware(struct tarn_amp_image *image)
{
	release_firmware(image->handle);
}

static const struct tarn_amp_ops tarn_amp_kernel_ops = {
	.info = ops_info,
	.err = ops_err,
	.find_compatible_node = ops_find_compatible_node,
	.node_put = ops_node_put,
	.property_read_u32 = ops_property_read_u32,
	.property_read_string = ops_property_read_string,
	.of_iomap = ops_of_iomap,
	.ioremap = ops_ioremap,
	.iounmap = ops_iounmap,
	.readl = ops_readl,
	.writel = ops_writel,
	.writeb = ops_writeb,
	.dsb = ops_dsb,
	.dmb = ops_dmb,
	.wmb = ops_wmb,
	.v7_flush_kern_cache_all = ops_flush_cache_all,
	.outer_clean_range = ops_outer_clean_range,
	.cpu_down = ops_cpu_down,
	.cpu_up = ops_cpu_up,
	.cpu_online = ops_cpu_online,
	.request_firmware = ops_request_firmware,
	.release_firmware = ops_release_firmware,
};

static int sa_probe(struct platform_device *pdev)
{
	return tarn_amp_probe(&tarn_amp, &tarn_amp_kernel_ops, pdev->dev.of_node, &pdev->dev);
}

static int sa_remove(struct platform_device *pdev)
{
	return tarn_amp_remove(&tarn_amp, &tarn_amp_kernel_ops);
}

/* The empty entry ends the table; the matching code walks it until it finds one. */
static const struct of_device_id tarn_amp_match[] = {
	{ .compatible = "altr,tarn_amp" },
	{}
};
MODULE_DEVICE_TABLE(of, tarn_amp_match);

static struct platform_driver tarn_amp_diver = {
	.probe = sa_probe,
	.remove = sa_remove,
	.driver = {
		.name = "tarn_amp",
		.of_match_table = tarn_amp_match,
	},
};

static int __init tarn_amp_diver_init(void)
{
	return platform_driver_register(&tarn_amp_diver);
}

static void __exit tarn_amp_diver_exit(void)
{
	platform_driver_unregister(&tarn_amp_diver);
}

module_init(tarn_amp_diver_init);
module_exit(tarn_amp_diver_exit);
