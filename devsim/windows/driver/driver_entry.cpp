// The kernel driver's entry points: a root-enumerated PnP function driver whose
// device node carries the product's device interface, plus a control device
// for the test bench. Every request ends in VirtualBus.
#include "kernel.h"
#include "virtual_bus.h"

#include "bench_codes.h"

// The product's device-interface class (the value of common/bus_interface.h,
// which needs the Win32 headers).
static const GUID kBusInterfaceClass = {
    0x8e3f2a71, 0x5c4d, 0x4b9e, {0xa1, 0xd2, 0x6f, 0x70, 0xc3, 0xb9, 0xe4, 0x15}};

namespace {

using devsim::kernel::VirtualBus;

struct NodeExtension {
    PDEVICE_OBJECT lower;
};

VirtualBus* gBus = nullptr;
PDEVICE_OBJECT gControl = nullptr;
UNICODE_STRING gControlLink{};

NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS onStartCompleted(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The node's own requests: start and remove; the rest goes down to the bus's PDO.
NTSTATUS dispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    if (device == gControl)
        return complete(irp, STATUS_NOT_SUPPORTED);
    auto* node = static_cast<NodeExtension*>(device->DeviceExtension);
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, onStartCompleted, &done, TRUE, TRUE, TRUE);
        if (IoCallDriver(node->lower, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        NTSTATUS status = irp->IoStatus.Status;
        if (status == STATUS_NOT_SUPPORTED)
            status = STATUS_SUCCESS; // a root PDO has nothing to start
        if (NT_SUCCESS(status))
            gBus->nodeStarted();
        return complete(irp, status, irp->IoStatus.Information);
    }
    case IRP_MN_REMOVE_DEVICE: {
        gBus->nodeRemoved();
        IoSkipCurrentIrpStackLocation(irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = IoCallDriver(node->lower, irp);
        IoDetachDevice(node->lower);
        IoDeleteDevice(device);
        return status;
    }
    default:
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(node->lower, irp);
    }
}

NTSTATUS dispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    if (device == gControl)
        return complete(irp, STATUS_SUCCESS);
    VirtualBus::Open* open = nullptr;
    const NTSTATUS status = gBus->open(&open);
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = open;
    return complete(irp, status);
}

// Wine sends no cleanup request: everything of a handle ends here.
NTSTATUS dispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    if (device != gControl) {
        PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
        gBus->close(static_cast<VirtualBus::Open*>(file->FsContext));
        file->FsContext = nullptr;
    }
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatchCleanup(PDEVICE_OBJECT, PIRP irp) {
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    ULONG_PTR returned = 0;
    NTSTATUS status;
    if (device == gControl) {
        status = gBus->benchControl(code, buffer, inSize, outSize, &returned);
    } else {
        auto* open = static_cast<VirtualBus::Open*>(stack->FileObject->FsContext);
        status = gBus->control(open, code, buffer, inSize, outSize, &returned);
    }
    return complete(irp, status, returned);
}

NTSTATUS addDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(NodeExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* node = static_cast<NodeExtension*>(device->DeviceExtension);
    node->lower = IoAttachDeviceToDeviceStack(device, pdo);
    UNICODE_STRING link{};
    status = IoRegisterDeviceInterface(pdo, &kBusInterfaceClass, nullptr, &link);
    if (!NT_SUCCESS(status)) {
        IoDetachDevice(node->lower);
        IoDeleteDevice(device);
        return status;
    }
    gBus->attachNode(link);
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void unload(PDRIVER_OBJECT) {
    IoDeleteSymbolicLink(&gControlLink);
    if (gControl != nullptr)
        IoDeleteDevice(gControl);
    devsim::kernel::destroy(gBus);
    gBus = nullptr;
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    gBus = devsim::kernel::create<VirtualBus>();
    if (gBus == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = gBus->start();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, devsim::bench::kControlDeviceName);
    if (NT_SUCCESS(status))
        status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &gControl);
    if (NT_SUCCESS(status)) {
        RtlInitUnicodeString(&gControlLink, devsim::bench::kControlLinkName);
        status = IoCreateSymbolicLink(&gControlLink, &name);
    }
    if (!NT_SUCCESS(status)) {
        unload(driver);
        return status;
    }
    gControl->Flags |= DO_BUFFERED_IO;
    gControl->Flags &= ~DO_DEVICE_INITIALIZING;
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
    driver->MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    driver->DriverExtension->AddDevice = addDevice;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
